# bash completion for ostrel.
# The commands and options come from the tool's own help, so they never drift from it.

_ostrel_options()
{
    "$1" "$2" --help 2>/dev/null | grep -oE -- '--[a-z][a-z-]*' | sort -u
}

_ostrel()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local tool=${COMP_WORDS[0]}
    COMPREPLY=()

    if [ "$COMP_CWORD" -eq 1 ]; then
        local commands
        commands=$("$tool" --help 2>/dev/null | sed -n 's/^  \([a-z][a-z]*\)  .*/\1/p')
        COMPREPLY=($(compgen -W "$commands help --help --version" -- "$cur"))
        return
    fi

    local command=${COMP_WORDS[1]}
    case $prev in
    --protocol)
        COMPREPLY=($(compgen -W "caldav carddav groupdav" -- "$cur"))
        return
        ;;
    --ca-file | --output)
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    --user | --timeout | --etag | --content-type)
        return
        ;;
    esac
    if [ "$command" = help ]; then
        local commands
        commands=$("$tool" --help 2>/dev/null | sed -n 's/^  \([a-z][a-z]*\)  .*/\1/p')
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_ostrel_options "$tool" "$command")" -- "$cur"))
        return
    fi
    # URLs and folders: what bash completes by default (files).
    COMPREPLY=($(compgen -f -- "$cur"))
}

complete -o filenames -F _ostrel ostrel

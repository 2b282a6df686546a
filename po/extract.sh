#!/bin/sh
# Extracts the translatable messages of the library into po/libostrel6.pot.
set -e
XGETTEXT=${1:-xgettext}
OUT=${2:-po/libostrel6.pot}
case "$OUT" in /*) ;; *) OUT="$PWD/$OUT" ;; esac
cd "$(dirname "$0")/.."
files=$(mktemp)
trap 'rm -f "$files"' EXIT
find src -name '*.cpp' | LC_ALL=C sort > "$files"
"$XGETTEXT" --from-code=UTF-8 --language=C++ --keyword=glossd:2 --keyword=GLOSS_NOOP \
    --package-name=libostrel6 --no-location --sort-output \
    --files-from="$files" -o - | grep -v '^"POT-Creation-Date:' > "$OUT"

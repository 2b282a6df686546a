#!/bin/sh
# Extracts the translatable messages of the library into po/libostrel6.pot.
set -e
XGETTEXT=${1:-xgettext}
cd "$(dirname "$0")/.."
find src -name '*.cpp' | LC_ALL=C sort > po/.files
"$XGETTEXT" --from-code=UTF-8 --language=C++ --keyword=glossd:2 --keyword=GLOSS_NOOP \
    --package-name=libostrel6 --omit-header --no-location --sort-output \
    --files-from=po/.files -o po/libostrel6.pot
rm -f po/.files

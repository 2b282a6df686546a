#!/bin/sh
# Fails when po/libostrel6.pot is out of date with the sources or a catalogue lacks a message.
set -e
cd "$(dirname "$0")/.."
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
po/extract.sh "${1:-xgettext}" "$tmp"
if ! diff -u po/libostrel6.pot "$tmp"; then
    echo "po/libostrel6.pot is out of date: run po/extract.sh" >&2
    exit 1
fi
for po in po/*.po; do
    msgcmp "$po" po/libostrel6.pot
    msgfmt --check -o /dev/null "$po"
done
echo "translations are current"

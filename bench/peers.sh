#!/usr/bin/env bash
# `ostrel sync` against the peers users would pick instead (vdirsyncer, python-caldav), on
# Radicale and Xandikos from Debian's packages started on free loopback ports.
#
#   bench/peers.sh [--quick] [--tool PATH] [--sets events-1k,cards-50k,...]
#                  [--servers radicale,xandikos] [--peers vdirsyncer,python-caldav|none]
#                  [--scenarios disk,tmpfs,none,server,local] [--budget MINUTES]
#                  [--ostrel-timeout S] [--timeout S] [--xandikos-max N] [--out FILE]
#
# Data sets: 1,000 and 5,000 events, 1,000 and 50,000 vCards (--quick: the 1,000s only).
# --budget: no run starts past that many minutes; the rest shows as skipped.
# Prints a Markdown table and writes it to build-bench/peers.md (figures: peers.json).
# Installs python3-caldav and vdirsyncer from Debian when missing (needs root or sudo).
set -euo pipefail

ROOT=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.." && pwd)
PACKAGES=(python3-caldav vdirsyncer python3-radicale xandikos curl git)

say() { printf 'peers: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        die "need root (or sudo) for: $*"
    fi
}

case "${1:-}" in -h|--help) sed -n '2,14s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;; esac

command -v dpkg-query >/dev/null 2>&1 || die "this benchmark installs Debian's packages only"
missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^ii' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    say "installing ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
command -v vdirsyncer >/dev/null 2>&1 || die "vdirsyncer is not on PATH after installing it"

# The servers the script starts are listed here; whatever way it ends, they are stopped. The
# benchmark runs in the background so that a signal reaches this trap at once.
PIDFILE=$(mktemp "${TMPDIR:-/tmp}/ostrel-peers-pids.XXXXXX")
child=
cleanup() {
    local pid
    if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
        kill -TERM "$child" 2>/dev/null || true
        wait "$child" 2>/dev/null || true
    fi
    while read -r pid; do
        [ -n "$pid" ] && kill -KILL -- "-$pid" 2>/dev/null || true
    done < "$PIDFILE"
    rm -f "$PIDFILE"
}
trap cleanup EXIT
trap 'say "interrupted"; exit 130' INT
trap 'exit 143' TERM HUP

PEERS_PIDFILE=$PIDFILE env -u PYTHONPATH -u PYTHONHOME -u VIRTUAL_ENV \
    /usr/bin/python3 "$ROOT/bench/peers/peers.py" "$@" &
child=$!
wait "$child"

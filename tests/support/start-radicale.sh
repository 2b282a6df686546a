#!/bin/sh
# Serves Radicale from Debian's package on 127.0.0.1 for the tests and the demo.
#
#   RADICALE_PASSWORD=... start-radicale.sh DIR USER
#
# DIR gets the configuration, the htpasswd file and the storage (DIR/collections); anything
# already under DIR/collections/collection-root/USER/ is served as the user's collections.
# Radicale binds a free port itself and logs "Listening on '[127.0.0.1]:PORT'" once it is
# bound, then "Radicale server ready"; callers read the port from that line.
set -eu

if [ $# -ne 2 ] || [ -z "${RADICALE_PASSWORD:-}" ]; then
    echo "usage: RADICALE_PASSWORD=... $0 DIR USER" >&2
    exit 2
fi
dir=$1
user=$2
mkdir -p "$dir/collections"
(umask 077 && printf '%s:%s\n' "$user" "$RADICALE_PASSWORD" > "$dir/users")
cat > "$dir/config" <<CONFIG
[server]
hosts = 127.0.0.1:0

[auth]
type = htpasswd
htpasswd_filename = $dir/users
htpasswd_encryption = plain

[rights]
type = owner_only

[storage]
filesystem_folder = $dir/collections

[web]
type = none

[logging]
level = info
mask_passwords = True
CONFIG

# Debian's interpreter: a python3 found earlier on PATH may not see Debian's modules.
unset PYTHONPATH PYTHONHOME PYTHONSTARTUP VIRTUAL_ENV
export PYTHONUNBUFFERED=1
exec /usr/bin/python3 -m radicale --config "$dir/config"

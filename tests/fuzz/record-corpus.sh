#!/usr/bin/env bash
# Records the seed answers of tests/fuzz/corpus/ from a local Radicale and Xandikos (Debian's
# packages), with curl. Run it again only to refresh the seeds.
#
#   tests/fuzz/record-corpus.sh [CORPUS_DIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=${1:-$ROOT/tests/fuzz/corpus}
WORK=$(mktemp -d)
PIDS=()
cleanup() {
    local p
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

RADICALE_PASSWORD=secret "$ROOT/tests/support/start-radicale.sh" "$WORK/radicale" alice \
    >"$WORK/radicale.log" 2>&1 &
PIDS+=($!)
XPORT=$(free_port)
/usr/bin/xandikos -d "$WORK/xandikos" --defaults -l 127.0.0.1 -p "$XPORT" >"$WORK/xandikos.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do
    grep -q 'Radicale server ready' "$WORK/radicale.log" && grep -q 'Running on' "$WORK/xandikos.log" && break
    sleep 0.1
done
RPORT=$(sed -n "s/.*Listening on '\[127.0.0.1\]:\([0-9]*\)'.*/\1/p" "$WORK/radicale.log" | head -1)
[ -n "$RPORT" ] || { echo "Radicale did not start" >&2; exit 1; }

# name base principal calendar contacts calendar-home auth
SERVERS=("radicale http://127.0.0.1:$RPORT /alice/ /alice/calendar/ /alice/contacts/ /alice/ alice:secret"
         "xandikos http://127.0.0.1:$XPORT /user/ /user/calendars/calendar/ /user/contacts/addressbook/ /user/calendars/ -")

PROPS='<d:resourcetype/><d:displayname/><cs:getctag/><d:sync-token/><d:current-user-privilege-set/><c:supported-calendar-component-set/><a:calendar-color/><d:getetag/><d:getcontenttype/>'
NS='xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav" xmlns:cr="urn:ietf:params:xml:ns:carddav" xmlns:cs="http://calendarserver.org/ns/" xmlns:a="http://apple.com/ns/ical/"'

event() {
    printf 'BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel//fuzz seeds//EN\r\nBEGIN:VEVENT\r\nUID:%s\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20260105T100000Z\r\nSUMMARY:Seed %s\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n' "$1" "$1"
}
card() {
    printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%s\r\nFN:Seed %s\r\nN:%s;Seed;;;\r\nEND:VCARD\r\n' "$1" "$1" "$1"
}

for entry in "${SERVERS[@]}"; do
    read -r name base principal calendar contacts home auth <<<"$entry"
    C=(curl -sS --max-time 20)
    [ "$auth" = - ] || C+=(-u "$auth")
    xml() { "${C[@]}" -H 'Content-Type: application/xml; charset=utf-8' "$@"; }
    save() { # target file method url [curl args]
        local target=$1 file=$2 method=$3 url=$4
        shift 4
        mkdir -p "$OUT/$target"
        xml -X "$method" "$@" -o "$OUT/$target/$name-$file" "$base$url"
    }
    if [ "$name" = radicale ]; then
        xml -X MKCALENDAR "$base$calendar" -o /dev/null
        xml -X MKCOL "$base$contacts" -o /dev/null --data "<?xml version=\"1.0\"?><d:mkcol $NS><d:set><d:prop><d:resourcetype><d:collection/><cr:addressbook/></d:resourcetype></d:prop></d:set></d:mkcol>"
    fi
    for uid in one two three; do
        event "$uid" | "${C[@]}" -X PUT -H 'Content-Type: text/calendar' --data-binary @- -o /dev/null "$base$calendar$uid.ics"
        card "$uid" | "${C[@]}" -X PUT -H 'Content-Type: text/vcard' --data-binary @- -o /dev/null "$base$contacts$uid.vcf"
    done

    save collections home.xml PROPFIND "$home" -H 'Depth: 1' --data "<?xml version=\"1.0\"?><d:propfind $NS><d:prop>$PROPS</d:prop></d:propfind>"
    save privilege_set calendar.xml PROPFIND "$calendar" -H 'Depth: 0' --data "<?xml version=\"1.0\"?><d:propfind $NS><d:prop><d:current-user-privilege-set/></d:prop></d:propfind>"
    save home_sets principal.xml PROPFIND "$principal" -H 'Depth: 0' --data "<?xml version=\"1.0\"?><d:propfind $NS><d:prop><d:current-user-principal/><c:calendar-home-set/><cr:addressbook-home-set/></d:prop></d:propfind>"
    save principal_search collection-set.xml PROPFIND "$principal" -H 'Depth: 0' --data "<?xml version=\"1.0\"?><d:propfind $NS><d:prop><d:principal-collection-set/></d:prop></d:propfind>"
    save principal_search search.xml REPORT "$principal" -H 'Depth: 0' --data "<?xml version=\"1.0\"?><d:principal-property-search $NS><d:property-search><d:prop><d:displayname/></d:prop><d:match>a</d:match></d:property-search><d:prop><d:displayname/><c:calendar-home-set/></d:prop></d:principal-property-search>"
    save items_listing calendar.xml PROPFIND "$calendar" -H 'Depth: 1' --data "<?xml version=\"1.0\"?><d:propfind $NS><d:prop><d:getetag/><d:resourcetype/><d:getcontenttype/></d:prop></d:propfind>"
    save items_listing calendar-query.xml REPORT "$calendar" -H 'Depth: 1' --data "<?xml version=\"1.0\"?><c:calendar-query $NS><d:prop><d:getetag/><c:calendar-data/></d:prop><c:filter><c:comp-filter name=\"VCALENDAR\"/></c:filter></c:calendar-query>"
    save multiget calendar.xml REPORT "$calendar" -H 'Depth: 1' --data "<?xml version=\"1.0\"?><c:calendar-multiget $NS><d:prop><d:getetag/><c:calendar-data/></d:prop><d:href>${calendar}one.ics</d:href><d:href>${calendar}two.ics</d:href><d:href>${calendar}missing.ics</d:href></c:calendar-multiget>"
    save multiget contacts.xml REPORT "$contacts" -H 'Depth: 1' --data "<?xml version=\"1.0\"?><cr:addressbook-multiget $NS><d:prop><d:getetag/><cr:address-data/></d:prop><d:href>${contacts}one.vcf</d:href><d:href>${contacts}three.vcf</d:href></cr:addressbook-multiget>"
    save sync_collection initial.xml REPORT "$calendar" --data "<?xml version=\"1.0\"?><d:sync-collection $NS><d:sync-token/><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop></d:sync-collection>"
    token=$(sed -n 's|.*<[a-zA-Z0-9]*:*sync-token>\([^<]*\)</.*|\1|p' "$OUT/sync_collection/$name-initial.xml" | head -1)
    event two | sed 's/Seed two/Seed two, moved/' | "${C[@]}" -X PUT -H 'Content-Type: text/calendar' --data-binary @- -o /dev/null "$base${calendar}two.ics"
    "${C[@]}" -X DELETE -o /dev/null "$base${calendar}three.ics"
    save sync_collection changes.xml REPORT "$calendar" --data "<?xml version=\"1.0\"?><d:sync-collection $NS><d:sync-token>$token</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/><c:calendar-data/></d:prop></d:sync-collection>"
    save dav_error bad-token.xml REPORT "$calendar" --data "<?xml version=\"1.0\"?><d:sync-collection $NS><d:sync-token>http://example.org/no-such-token</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop></d:sync-collection>"
    "${C[@]}" -X PUT -H 'Content-Type: text/calendar' --data 'not a calendar' -o "$OUT/dav_error/$name-bad-put.txt" "$base${calendar}bad.ics"
    event one | "${C[@]}" -X PUT -H 'Content-Type: text/calendar' -H 'If-None-Match: *' --data-binary @- -o "$OUT/dav_error/$name-taken.txt" "$base${calendar}one.ics"
    save proppatch displayname.xml PROPPATCH "$calendar" --data "<?xml version=\"1.0\"?><d:propertyupdate $NS><d:set><d:prop><d:displayname>Renamed</d:displayname><a:calendar-color>#ff0000ff</a:calendar-color></d:prop></d:set></d:propertyupdate>"
    save proppatch protected.xml PROPPATCH "$calendar" --data "<?xml version=\"1.0\"?><d:propertyupdate $NS><d:set><d:prop><d:getetag>x</d:getetag></d:prop></d:set></d:propertyupdate>"
    mkdir -p "$OUT/ferry_headers" "$OUT/ferry_auth"
    "${C[@]}" -D "$OUT/ferry_headers/$name-get.txt" -o /dev/null "$base${calendar}one.ics"
    "${C[@]}" -X MKCOL -o /dev/null "$base${calendar}gone/"
    save delete collection.xml DELETE "${calendar}gone/"
    save delete missing.xml DELETE "${calendar}no-such-collection/"
done
# Radicale's challenge, without the credentials.
curl -sS -D - -o /dev/null "http://127.0.0.1:$RPORT/alice/" | sed -n 's/^[Ww][Ww][Ww]-[Aa]uthenticate: *//p' | tr -d '\r' >"$OUT/ferry_auth/radicale-401.txt"
# Empty answers are no seeds.
find "$OUT" -type f -empty -delete

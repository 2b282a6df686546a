#!/usr/bin/env bash
# The demo of the command-line client: a local Radicale with a sample account (a calendar of a
# few dozen events, an address book), then `ostrel discover`, `ostrel sync` into a folder, the
# result, and a second sync that has nothing to do.
#
#   demo.sh TOOL SOURCE_DIR OUTPUT_DIR
set -euo pipefail

tool=$1
src=$2
out=$3

say() { printf '%s\n' "$*" >&2; }
show() {
    printf '\n\033[1m$ %s\033[0m\n' "$*" >&2
}

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-demo-XXXXXX")
user=demo
password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
log=$work/radicale.log
home=$work/collections/collection-root/$user

# --- the sample account -------------------------------------------------------------------
mkdir -p "$home/personal" "$home/contacts"
printf '{"D:displayname": "Personal", "ICAL:calendar-color": "#2E7D32FF", "tag": "VCALENDAR", "C:supported-calendar-component-set": "VEVENT,VTODO"}' \
    > "$home/personal/.Radicale.props"
printf '{"D:displayname": "Contacts", "tag": "VADDRESSBOOK"}' > "$home/contacts/.Radicale.props"
cp "$src/tests/support/sample-event.ics" "$home/personal/quarterly-planning.ics"

events=(
    "Team stand-up|Video call|30"
    "Dentist|Dr. Kaya, Bergmannstraße 12|45"
    "Lunch with Maria|Café Lotte|60"
    "Project kickoff: Atlas|Room 3.01|90"
    "Yoga|Studio Mitte|60"
    "1:1 with Bob|Bob's office|30"
    "Parents' evening|Grundschule am Park|90"
    "Car service|Autohaus Weber|60"
    "Book club: The Dispossessed|Library, 2nd floor|120"
    "Design review|Room 2.14|60"
    "Call the landlord|Phone|15"
    "Climbing|Boulderhalle Ost|120"
    "Budget workshop|Room 1.07|180"
    "Dinner at Anna's|Anna's place|150"
    "Flight to Lisbon|BER Terminal 1|240"
    "Conference: FOSDEM talk rehearsal|Room 3.01|60"
    "Piano lesson|Music school|45"
    "Release planning 2.4|Video call|60"
    "Haircut|Salon Schnitt|45"
    "Farmers' market|Kollwitzplatz|60"
    "Security audit debrief|Room 2.14|60"
    "Birthday party: Leo turns 7|Playground Helmholtzplatz|180"
    "Run with Chloé|Tempelhofer Feld|60"
    "Tax advisor|Kanzlei Schulz|60"
    "Team retrospective|Room 3.01|90"
    "Concert: Berlin Phil|Philharmonie|150"
    "Vet appointment for Mika|Tierarztpraxis Nord|30"
    "Interview: backend candidate|Room 1.07|60"
    "Sprint demo|Main hall|45"
    "Board games night|Spielwiese|180"
    "Pick up new glasses|Optik Lange|15"
    "Quarterly all-hands|Main hall|60"
    "Visit grandma|Potsdam|240"
    "Hackathon|Co-working loft|480"
    "Swimming|Stadtbad|60"
)
first_of_month=$(date +%Y-%m-01)
i=0
for entry in "${events[@]}"; do
    IFS='|' read -r summary location minutes <<< "$entry"
    day=$(date -d "$first_of_month +$(( (i * 37) % 45 )) days" +%Y%m%d)
    hour=$(( 8 + (i * 5) % 11 ))
    minute=$(( (i % 2) * 30 ))
    start=$(printf '%sT%02d%02d00' "$day" "$hour" "$minute")
    epoch=$(date -u -d "$day $(printf '%02d:%02d' "$hour" "$minute")" +%s)
    end=$(date -u -d "@$(( epoch + minutes * 60 ))" +%Y%m%dT%H%M00)
    uid=$(printf 'demo-%03d-%s' "$i" "$(printf '%s' "$summary" | md5sum | cut -c1-8)")
    cat > "$home/personal/$uid.ics" <<EOF
BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//Ostrel//Demo//EN
BEGIN:VEVENT
UID:$uid@example.org
DTSTAMP:$(date -u +%Y%m%dT%H%M%SZ)
DTSTART;TZID=Europe/Berlin:$start
DTEND;TZID=Europe/Berlin:$end
SUMMARY:$summary
LOCATION:${location//,/\\,}
END:VEVENT
END:VCALENDAR
EOF
    i=$(( i + 1 ))
done

contacts=(
    "Maria|Schneider|maria.schneider@example.org|+49 30 1234567"
    "Bob|Meyer|bob@example.org|+49 30 7654321"
    "Chloé|Dubois|chloe@example.org|+33 1 23 45 67 89"
    "Anna|Kowalski|anna.k@example.org|+48 22 555 01 23"
    "Leo|Fischer|leo.fischer@example.org|+49 151 2345678"
    "Dr. Elif|Kaya|praxis@kaya.example|+49 30 9988776"
    "Jonas|Weber|jonas@autohaus-weber.example|+49 30 4455667"
    "Sofia|Rossi|sofia.rossi@example.it|+39 06 1234 5678"
    "Kenji|Tanaka|kenji@example.jp|+81 3 1234 5678"
    "Grandma|Fischer|elfriede.fischer@example.org|+49 331 123456"
    "Lena|Schulz|lena@kanzlei-schulz.example|+49 30 3344556"
    "Omar|Haddad|omar.haddad@example.org|+49 176 9876543"
)
i=0
for entry in "${contacts[@]}"; do
    IFS='|' read -r given family mail phone <<< "$entry"
    uid=$(printf 'contact-%02d' "$i")
    cat > "$home/contacts/$uid.vcf" <<EOF
BEGIN:VCARD
VERSION:3.0
UID:$uid
FN:$given $family
N:$family;$given;;;
EMAIL;TYPE=INTERNET:$mail
TEL;TYPE=CELL:$phone
END:VCARD
EOF
    i=$(( i + 1 ))
done

# --- the server -----------------------------------------------------------------------------
RADICALE_PASSWORD=$password "$src/tests/support/start-radicale.sh" "$work" "$user" > "$log" 2>&1 &
server=$!
# shellcheck disable=SC2064
trap "kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf '$work'" EXIT
port=""
for _ in $(seq 200); do
    if grep -q 'Radicale server ready' "$log"; then
        port=$(sed -n "s/.*Listening on '\[127\.0\.0\.1\]:\([0-9]*\)'.*/\1/p" "$log" | head -n 1)
        break
    fi
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$port" ]; then
    say "demo: Radicale did not start. Its log:"
    cat "$log" >&2
    exit 1
fi
url="http://127.0.0.1:$port/$user/"
export OSTREL_PASSWORD=$password
say "demo: Radicale serves the account '$user' on 127.0.0.1:$port (the password is in OSTREL_PASSWORD)"

rm -rf "$out"
mkdir -p "$(dirname "$out")"

show "ostrel discover --user $user $url    # calendars and address books"
"$tool" discover --user "$user" "$url"

show "ostrel sync --user $user $url $out"
"$tool" sync --user "$user" "$url" "$out"

show "ls $out/*"
ls -C -w 100 "$out"/* >&2
cal_file=$(ls "$out/personal/"demo-002-*.ics | head -n 1)
show "cat $cal_file"
cat "$cal_file" >&2

show "ostrel sync --user $user $url $out    # again: nothing changed, nothing is listed or fetched"
"$tool" sync --user "$user" "$url" "$out"

say ""
say "demo: a local change goes back to the server:"
sed -i 's/^SUMMARY:Dentist/SUMMARY:Dentist (moved)/' "$out"/personal/demo-001-*.ics
show "sed -i 's/^SUMMARY:Dentist/SUMMARY:Dentist (moved)/' $out/personal/demo-001-*.ics; ostrel sync --user $user $url $out"
"$tool" sync --user "$user" "$url" "$out"
say ""
say "demo: the mirror stays in $out"

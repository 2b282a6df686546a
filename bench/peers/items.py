"""Items of a realistic size for the peer benchmark: events of about 680 bytes and vCards of
about 370, each with a unique UID, lines ended by CR LF."""

EVENT_EXT = ".ics"
CARD_EXT = ".vcf"

FIRST_NAMES = ["Alice", "Bob", "Carla", "Dmitri", "Eva", "Farid", "Greta", "Hiro", "Ines", "Jonas"]
LAST_NAMES = ["Meyer", "Okafor", "Lindqvist", "Novak", "Tanaka", "Rossi", "Dubois", "Silva"]


def uid(kind, index):
    return "peers-%s-%06d-5d0c9e1b" % (kind, index)


def file_name(kind, index):
    return uid(kind, index) + (EVENT_EXT if kind == "event" else CARD_EXT)


def event(index, version=1):
    day = 1 + index % 28
    month = 1 + (index // 28) % 12
    hour = 8 + index % 9
    lines = [
        "BEGIN:VCALENDAR",
        "VERSION:2.0",
        "PRODID:-//Ostrel//Peer bench//EN",
        "BEGIN:VEVENT",
        "UID:" + uid("event", index),
        "DTSTAMP:20250101T090000Z",
        "CREATED:20250101T090000Z",
        "LAST-MODIFIED:20250101T09%02d%02dZ" % (version // 60 % 60, version % 60),
        "SEQUENCE:%d" % (version - 1),
        "DTSTART:2025%02d%02dT%02d0000Z" % (month, day, hour),
        "DTEND:2025%02d%02dT%02d3000Z" % (month, day, hour),
        "SUMMARY:Planning meeting %d (revision %d)" % (index, version),
        "DESCRIPTION:Agenda: budget and roadmap\\, then questions from the team. "
        "Bring the figures of the last quarter.",
        "LOCATION:Room %d\\, second floor" % (index % 40),
        "ORGANIZER;CN=Alice Meyer:mailto:alice@example.org",
        "ATTENDEE;CN=Bob Okafor;PARTSTAT=NEEDS-ACTION:mailto:bob@example.org",
        "ATTENDEE;CN=Carla Rossi;PARTSTAT=ACCEPTED:mailto:carla@example.org",
        "CATEGORIES:Work,Planning",
        "END:VEVENT",
        "END:VCALENDAR",
    ]
    return ("\r\n".join(lines) + "\r\n").encode("utf-8")


def card(index, version=1):
    first = FIRST_NAMES[index % len(FIRST_NAMES)]
    last = LAST_NAMES[(index // len(FIRST_NAMES)) % len(LAST_NAMES)]
    lines = [
        "BEGIN:VCARD",
        "VERSION:3.0",
        "PRODID:-//Ostrel//Peer bench//EN",
        "UID:" + uid("card", index),
        "FN:%s %s %d" % (first, last, index),
        "N:%s;%s;;;" % (last, first),
        "EMAIL;TYPE=INTERNET,WORK:%s.%s%d@example.org" % (first.lower(), last.lower(), index),
        "TEL;TYPE=CELL:+49 151 %08d" % (index * 7919 % 100000000),
        "ADR;TYPE=WORK:;;Hauptstrasse %d;Berlin;;10115;Germany" % (1 + index % 200),
        "ORG:Example Corp;Team %d" % (index % 30),
        "NOTE:Met at the conference (revision %d)." % version,
        "REV:20250101T09%02d%02dZ" % (version // 60 % 60, version % 60),
        "END:VCARD",
    ]
    return ("\r\n".join(lines) + "\r\n").encode("utf-8")


def item(kind, index, version=1):
    return event(index, version) if kind == "event" else card(index, version)

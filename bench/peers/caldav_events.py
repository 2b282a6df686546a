"""What a python-caldav user writes to read every event of an account into memory:
DAVClient, principal(), calendars(), calendar.events(). Prints the number of events and of
bytes read. The password comes from PEERS_PASSWORD, never from the command line.

    PEERS_PASSWORD=... caldav_events.py URL USER
"""
import os
import sys

import caldav


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    url, user = sys.argv[1], sys.argv[2]
    client = caldav.DAVClient(url=url, username=user or None,
                              password=os.environ.get("PEERS_PASSWORD") or None)
    principal = client.principal()
    count = 0
    size = 0
    for calendar in principal.calendars():
        for event in calendar.events():
            count += 1
            size += len(event.data)
    print("%d %d" % (count, size))
    return 0


if __name__ == "__main__":
    sys.exit(main())

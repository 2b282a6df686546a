"""The servers the peers benchmark runs against, Radicale and Xandikos from Debian's packages,
started on free loopback ports, filled straight through their storage, stopped with this
script."""

import base64
import ctypes
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time

import items

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

USER = "bench"
PASSWORD = "b3nch p@ss"

_libc = ctypes.CDLL(None, use_errno=True)
_started = []


def say(text):
    print("peers: " + text, file=sys.stderr, flush=True)


class Failure(Exception):
    pass


def debian_env(**extra):
    """Debian's interpreter with Debian's modules only, for the servers and the peers."""
    env = dict(os.environ)
    for name in ("PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP", "VIRTUAL_ENV"):
        env.pop(name, None)
    env["PYTHONUNBUFFERED"] = "1"
    env.update(extra)
    return env


def _die_with_parent():
    _libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    os.setpgid(0, 0)


def start_server(cmd, log_path, env):
    log = open(log_path, "ab")
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                            env=env, preexec_fn=_die_with_parent)
    log.close()
    _started.append(proc)
    pidfile = os.environ.get("PEERS_PIDFILE")
    if pidfile:
        with open(pidfile, "a") as f:
            f.write("%d\n" % proc.pid)
    return proc


def stop_servers():
    while _started:
        proc = _started.pop()
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except OSError:
                proc.kill()
            proc.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_log(proc, log_path, pattern, marker=None, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(log_path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        m = re.search(pattern, text)
        if m and (marker is None or marker in text):
            port = int(m.group(1))
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return port
            except OSError:
                pass
        if proc.poll() is not None:
            return None
        time.sleep(0.05)
    return None


def tail(path, lines=15):
    try:
        with open(path, "rb") as f:
            return "\n".join(f.read().decode("utf-8", "replace").splitlines()[-lines:])
    except OSError:
        return ""


class Server:
    """One server holding one collection of one data set."""

    name = ""
    access_line = None

    def __init__(self, base, kind, count):
        self.base = base
        self.kind = kind
        self.count = count
        self.user = ""
        self.password = ""
        self.root_url = ""
        self.collection_url = ""
        self.folder = ""
        self.log = ""
        self.proc = None

    def request(self, method, url, body=b"", headers=None):
        m = re.match(r"http://([^/:]+):(\d+)(/.*)", url)
        conn = http.client.HTTPConnection(m.group(1), int(m.group(2)), timeout=3600)
        hdrs = {"Content-Type": "application/xml; charset=utf-8"}
        if self.user:
            token = base64.b64encode(("%s:%s" % (self.user, self.password)).encode()).decode()
            hdrs["Authorization"] = "Basic " + token
        hdrs.update(headers or {})
        conn.request(method, m.group(3), body=body, headers=hdrs)
        reply = conn.getresponse()
        data = reply.read()
        conn.close()
        return reply.status, data

    def warm_up(self):
        """A first query: a PUT leaves its item in the server's caches, a direct write not.
        A query, not a PROPFIND: Radicale 3.1 takes more than 10 minutes for a PROPFIND of
        50,000 items, but seconds for a query of them all."""
        query = CALENDAR_QUERY if self.kind == "event" else ADDRESSBOOK_QUERY
        status, data = self.request("REPORT", self.collection_url, query, {"Depth": "1"})
        if status != 207:
            raise Failure("%s: the collection does not answer a query (HTTP %d). Log:\n%s"
                          % (self.name, status, tail(self.log)))
        listed = data.count(b"BEGIN:VEVENT" if self.kind == "event" else b"BEGIN:VCARD")
        if listed < self.count:
            raise Failure("%s lists %d items instead of %d" % (self.name, listed, self.count))

    def write_items(self, indices, version):
        for i in indices:
            with open(os.path.join(self.folder, items.file_name(self.kind, i)), "wb") as f:
                f.write(items.item(self.kind, i, version))

    def change_on_server(self, indices, version):
        self.write_items(indices, version)

    def log_offset(self):
        return os.path.getsize(self.log)

    def requests_since(self, offset):
        """Requests by method; waits for the log to settle (Xandikos logs after answering)."""
        previous = None
        for _ in range(40):
            with open(self.log, "rb") as f:
                f.seek(offset)
                text = f.read()
            if text == previous:
                break
            previous = text
            time.sleep(0.05)
        counts = {}
        for m in self.access_line.finditer(previous):
            method = m.group(1).decode()
            counts[method] = counts.get(method, 0) + 1
        return counts


class Radicale(Server):
    name = "Radicale"
    # "[INFO] PROPFIND request for '/bench/' with depth '0' received from ..."
    access_line = re.compile(rb"\] ([A-Z]+) request for '")

    def start(self):
        collection = "calendar" if self.kind == "event" else "contacts"
        self.user, self.password = USER, PASSWORD
        self.folder = os.path.join(self.base, "collections", "collection-root", USER, collection)
        os.makedirs(self.folder)
        # As Radicale 3.1 writes it for a MKCALENDAR / an extended MKCOL.
        props = {"D:displayname": collection.capitalize(),
                 "tag": "VCALENDAR" if self.kind == "event" else "VADDRESSBOOK"}
        with open(os.path.join(self.folder, ".Radicale.props"), "w") as f:
            json.dump(props, f)
        self.write_items(range(self.count), 1)
        self.log = os.path.join(self.base, "radicale.log")
        script = os.path.join(ROOT, "tests", "support", "start-radicale.sh")
        self.proc = start_server(["/bin/sh", script, self.base, USER], self.log,
                                 debian_env(RADICALE_PASSWORD=PASSWORD))
        port = wait_for_log(self.proc, self.log, r"Listening on '\[127\.0\.0\.1\]:(\d+)'",
                            "Radicale server ready")
        if not port:
            raise Failure("Radicale did not start (is python3-radicale installed? ./run setup "
                          "installs it). Log:\n" + tail(self.log))
        self.root_url = "http://127.0.0.1:%d/" % port
        self.collection_url = "%s%s/%s/" % (self.root_url, USER, collection)
        self.warm_up()


class Xandikos(Server):
    name = "Xandikos"
    # 'INFO:aiohttp.access:127.0.0.1 [...] "PROPFIND /user/ HTTP/1.1" 207 ...'
    access_line = re.compile(rb'aiohttp\.access:[^\n]*"([A-Z]+) [^ ]+ HTTP/')

    def start(self):
        self.log = os.path.join(self.base, "xandikos.log")
        data = os.path.join(self.base, "data")
        port = None
        # Xandikos cannot pick a port itself; a port taken between probe and bind is retried.
        for _ in range(5):
            candidate = free_port()
            self.proc = start_server(["/usr/bin/xandikos", "-d", data, "--defaults", "-l",
                                      "127.0.0.1", "-p", str(candidate)], self.log, debian_env())
            port = wait_for_log(self.proc, self.log, r"Running on http://127\.0\.0\.1:(\d+)")
            if port == candidate:
                break
            port = None
            if "address already in use" not in tail(self.log, 50):
                break
        if not port:
            raise Failure("Xandikos did not start (is xandikos installed? ./run setup installs "
                          "it). Log:\n" + tail(self.log))
        self.root_url = "http://127.0.0.1:%d/" % port
        path = "user/calendars/calendar" if self.kind == "event" else "user/contacts/addressbook"
        self.collection_url = self.root_url + path + "/"
        self.folder = os.path.join(data, path)
        # Each collection is a git repository with a work tree; Xandikos serves the commit the
        # branch points at, so a commit of the files is what a run of PUTs would leave.
        self.write_items(range(self.count), 1)
        self.commit("Bulk load of %d items" % self.count, add_all=True)
        self.warm_up()

    def commit(self, message, add_all=False):
        git = ["git", "-C", self.folder, "-c", "user.name=Peer bench",
               "-c", "user.email=bench@example.org"]
        if add_all:
            subprocess.run(git + ["add", "-A"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(git + ["commit", "-q", "-a", "-m", message], check=True,
                       stdout=subprocess.DEVNULL)

    def change_on_server(self, indices, version):
        self.write_items(indices, version)
        self.commit("Version %d of %d items" % (version, len(indices)))


PROPFIND_ETAGS = (b'<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:">'
                  b'<d:prop><d:getetag/></d:prop></d:propfind>')
CALENDAR_QUERY = (b'<?xml version="1.0" encoding="utf-8"?><c:calendar-query xmlns:d="DAV:" '
                  b'xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><d:getetag/>'
                  b'<c:calendar-data/></d:prop><c:filter><c:comp-filter name="VCALENDAR"/>'
                  b'</c:filter></c:calendar-query>')
ADDRESSBOOK_QUERY = (b'<?xml version="1.0" encoding="utf-8"?><a:addressbook-query '
                     b'xmlns:d="DAV:" xmlns:a="urn:ietf:params:xml:ns:carddav"><d:prop>'
                     b'<d:getetag/><a:address-data/></d:prop></a:addressbook-query>')

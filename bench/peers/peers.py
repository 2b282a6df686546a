"""`ostrel sync` against the programs users would pick instead, on Radicale and Xandikos from
Debian's packages. Started by bench/peers.sh, which installs the peers; see there for usage.

The data sets are written straight into each server's storage (Radicale's multifilesystem
folders, Xandikos' git repositories) so that filling 50,000 items takes seconds, not hours.
Each client runs as a child of this script; its wall time, CPU time (user + system, children
included) and peak resident set come from wait4(), its requests from the server's access log.
"""

import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import items  # noqa: E402
from report import (SCENARIOS, SHORT_RUN_S, S_DISK, S_LOCAL, S_MEM, S_NONE,  # noqa: E402
                    S_SERVER, fmt_num, fmt_run, table)
from servers import (ADDRESSBOOK_QUERY, CALENDAR_QUERY, PROPFIND_ETAGS, Failure,  # noqa: E402
                     Radicale, Xandikos, debian_env, say, stop_servers)


DATASETS = {
    "events-1k": ("event", 1000),
    "events-5k": ("event", 5000),
    "cards-1k": ("card", 1000),
    "cards-50k": ("card", 50000),
}
QUICK_SETS = ["events-1k", "cards-1k"]

PEERS = ["vdirsyncer", "python-caldav"]

SCENARIO_KEYS = {"disk": S_DISK, "tmpfs": S_MEM, "none": S_NONE, "server": S_SERVER,
                 "local": S_LOCAL}

# Past this monotonic time (--budget) no new run starts.
_deadline = None


class Run:
    def __init__(self):
        self.ok = True
        self.why = ""
        self.wall = 0.0
        self.cpu = 0.0
        self.rss_kb = 0
        self.requests = {}
        self.skipped = False

    def add(self, other):
        self.ok = self.ok and other.ok
        self.why = self.why or other.why
        self.wall += other.wall
        self.cpu += other.cpu
        self.rss_kb = max(self.rss_kb, other.rss_kb)

    def total_requests(self):
        return sum(self.requests.values())

    def as_dict(self):
        return {"ok": self.ok, "why": self.why, "wall_s": round(self.wall, 4),
                "cpu_s": round(self.cpu, 4), "peak_rss_kb": self.rss_kb,
                "requests": self.requests}


def run_measured(cmd, env, timeout, stdin_data=None):
    """Runs one client; wait4() gives its CPU time and peak RSS, children included."""
    out = tempfile.TemporaryFile()
    err = tempfile.TemporaryFile()
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=out, stderr=err,
                            stdin=subprocess.PIPE if stdin_data else subprocess.DEVNULL)
    timer = threading.Timer(timeout, proc.kill)
    timer.daemon = True
    timer.start()
    try:
        if stdin_data:
            try:
                proc.stdin.write(stdin_data)
                proc.stdin.close()
            except BrokenPipeError:
                pass
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
    except BaseException:
        # Interrupted: the client must not outlive the benchmark.
        proc.kill()
        proc.wait()
        raise
    finally:
        timer.cancel()
    proc.returncode = os.waitstatus_to_exitcode(status)
    run = Run()
    run.wall = wall
    run.cpu = usage.ru_utime + usage.ru_stime
    run.rss_kb = usage.ru_maxrss
    out.seek(0)
    err.seek(0)
    run.stdout = out.read().decode("utf-8", "replace")
    run.stderr = err.read().decode("utf-8", "replace")
    if proc.returncode != 0:
        run.ok = False
        reason = "killed after %d s" % timeout if proc.returncode == -signal.SIGKILL \
            else "exit code %d" % proc.returncode
        last = (run.stderr.strip() or run.stdout.strip()).splitlines()[-3:]
        run.why = "%s: %s%s" % (os.path.basename(cmd[0]), reason,
                                (": " + " | ".join(last)) if last else "")
    return run


def local_items(folder, ext):
    """Item files of a mirror: DIR/<collection>/<name>.<ext>, hidden folders left out."""
    found = []
    if not os.path.isdir(folder):
        return found
    for sub in sorted(os.listdir(folder)):
        path = os.path.join(folder, sub)
        if sub.startswith(".") or not os.path.isdir(path):
            continue
        found.extend(os.path.join(path, n) for n in sorted(os.listdir(path)) if n.endswith(ext))
    return found


LOCAL_EDIT = re.compile(rb"^(SUMMARY|NOTE):", re.M)


def change_locally(paths, count, round_):
    picked = paths[round_ % 100::100][:count] if len(paths) >= 100 else paths[:count]
    for path in picked:
        with open(path, "rb") as f:
            data = f.read()
        data, n = LOCAL_EDIT.subn(b"\\1:Local edit %d, " % round_, data, count=1)
        if not n:
            raise Failure("no SUMMARY or NOTE line to change in " + path)
        with open(path, "wb") as f:
            f.write(data)
    return len(picked)


def wipe(path):
    shutil.rmtree(path, ignore_errors=True)


class Client:
    name = ""

    def __init__(self, server, kind, count, timeout):
        self.server = server
        self.kind = kind
        self.count = count
        self.timeout = timeout
        self.ext = items.EVENT_EXT if kind == "event" else items.CARD_EXT

    def check_mirror(self, run, folder):
        if run.ok:
            found = len(local_items(folder, self.ext))
            if found != self.count:
                run.ok = False
                run.why = "%s mirrored %d items instead of %d" % (self.name, found, self.count)
        return run


class Ostrel(Client):
    name = "ostrel"

    def __init__(self, binary, extra, *args):
        super().__init__(*args)
        self.binary = binary
        self.extra = extra

    def sync(self, folder, pull_only=True):
        cmd = [self.binary, "sync", "--json",
               "--protocol", "caldav" if self.kind == "event" else "carddav"] + self.extra
        env = dict(os.environ)
        env.pop("OSTREL_PASSWORD", None)
        if self.server.user:
            cmd += ["--user", self.server.user]
            env["OSTREL_PASSWORD"] = self.server.password
        if pull_only:
            cmd.append("--pull-only")
        cmd += [self.server.root_url, folder]
        run = run_measured(cmd, env, self.timeout)
        if run.ok:
            try:
                errors = json.loads(run.stdout).get("errors") or []
            except ValueError:
                errors = ["no JSON on standard output"]
            if errors:
                run.ok = False
                run.why = "ostrel: %s" % json.dumps(errors)[:300]
        return run

    def first_pull(self, folder):
        return self.check_mirror(self.sync(folder), folder)

    def mirror(self, folder):
        return folder


class Vdirsyncer(Client):
    name = "vdirsyncer"

    def configure(self, folder):
        os.makedirs(folder, exist_ok=True)
        remote = {"type": "caldav" if self.kind == "event" else "carddav",
                  "url": self.server.root_url}
        if self.server.user:
            remote["username"] = self.server.user
            remote["password"] = self.server.password
        lines = ["[general]", "status_path = %s" % json.dumps(os.path.join(folder, "status")),
                 "", "[pair bench]", 'a = "bench_remote"', 'b = "bench_local"',
                 'collections = ["from a"]', 'conflict_resolution = "a wins"', "",
                 "[storage bench_remote]"]
        lines += ["%s = %s" % (k, json.dumps(v)) for k, v in remote.items()]
        lines += ["", "[storage bench_local]", 'type = "filesystem"',
                  "path = %s" % json.dumps(os.path.join(folder, "files")),
                  "fileext = %s" % json.dumps(self.ext), ""]
        config = os.path.join(folder, "config")
        with os.fdopen(os.open(config, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            f.write("\n".join(lines))
        return config

    def command(self, folder, *args):
        return run_measured(["vdirsyncer", "-c", os.path.join(folder, "config")] + list(args),
                            debian_env(HOME=folder), self.timeout,
                            stdin_data=b"y\n" * 20 if args[0] == "discover" else None)

    def first_pull(self, folder):
        self.configure(folder)
        # discover asks before it creates the local collection folder.
        run = self.command(folder, "discover")
        if run.ok:
            run.add(self.command(folder, "sync"))
        return self.check_mirror(run, self.mirror(folder))

    def sync(self, folder, pull_only=True):
        return self.command(folder, "sync")

    def mirror(self, folder):
        return os.path.join(folder, "files")


class PythonCaldav(Client):
    name = "python-caldav"

    def first_pull(self, folder):
        run = run_measured(["/usr/bin/python3", os.path.join(HERE, "caldav_events.py"),
                            self.server.root_url, self.server.user],
                           debian_env(PEERS_PASSWORD=self.server.password), self.timeout)
        if run.ok:
            got = run.stdout.split()
            if not got or int(got[0]) != self.count:
                run.ok = False
                run.why = "python-caldav read %s events instead of %d" % (
                    got[0] if got else "no", self.count)
        return run


def median_run(runs):
    ok = [r for r in runs if r.ok]
    if len(ok) != len(runs):
        return next(r for r in runs if not r.ok)
    m = Run()
    m.wall = statistics.median(r.wall for r in runs)
    m.cpu = statistics.median(r.cpu for r in runs)
    m.rss_kb = int(statistics.median(r.rss_kb for r in runs))
    methods = sorted({k for r in runs for k in r.requests})
    m.requests = {k: int(statistics.median(r.requests.get(k, 0) for r in runs)) for k in methods}
    m.runs = len(runs)
    return m


def measure(server, label, run, prepare=None):
    """Median of 3 for short runs, one run otherwise; prepare(round) is not measured."""
    runs = []
    for round_ in range(3):
        if _deadline is not None and time.monotonic() > _deadline:
            if runs:
                break
            r = Run()
            r.ok = False
            r.skipped = True
            r.why = "skipped: the time budget (--budget) was spent"
            say("  %-13s %-31s skipped (time budget)" % label)
            return r
        if prepare:
            prepare(round_)
        offset = server.log_offset()
        r = run()
        r.requests = server.requests_since(offset)
        runs.append(r)
        if not r.ok or r.wall >= SHORT_RUN_S:
            break
    m = median_run(runs)
    if m.ok:
        say("  %-13s %-31s %s%s" % (label[0], label[1], fmt_run(m),
                                     "" if len(runs) == 3 else " (%d run%s)"
                                     % (len(runs), "s" if len(runs) > 1 else "")))
    else:
        say("  %-13s %-31s FAILED: %s" % (label[0], label[1], m.why))
    return m


class Versions:
    def __init__(self):
        self.next = 2

    def take(self):
        self.next += 1
        return self.next - 1


def server_indices(count, round_):
    step = 100 if count >= 100 else 1
    return list(range(round_ % step, count, step))[:max(1, count // 100)]


def bench_client(client, server, work, versions, results, scenarios):
    name = client.name
    disk = os.path.join(work["disk"], name)
    mem = os.path.join(work["mem"], name)
    one_pct = max(1, client.count // 100)

    if S_DISK in scenarios:
        results[S_DISK][name] = measure(server, (name, S_DISK), lambda: client.first_pull(disk),
                                  lambda r: wipe(disk))
        wipe(disk)
    resyncs = [x for x in (S_NONE, S_SERVER, S_LOCAL) if x in scenarios]
    if S_MEM not in scenarios and not resyncs:
        return
    # The re-syncs start from the tmpfs mirror; unmeasured when only they were asked for.
    first = measure(server, (name, S_MEM), lambda: client.first_pull(mem), lambda r: wipe(mem))
    if S_MEM in scenarios:
        results[S_MEM][name] = first
    if not first.ok:
        return
    mirror = client.mirror(mem)

    def checked_sync(pull_only=True):
        return client.check_mirror(client.sync(mem, pull_only), mirror)

    if S_NONE in scenarios:
        results[S_NONE][name] = measure(server, (name, S_NONE), checked_sync)
    if S_SERVER in scenarios:
        results[S_SERVER][name] = measure(
            server, (name, S_SERVER), checked_sync,
            lambda r: server.change_on_server(server_indices(client.count, r), versions.take()))
    if S_LOCAL in scenarios:
        results[S_LOCAL][name] = measure(
            server, (name, S_LOCAL), lambda: checked_sync(pull_only=False),
            lambda r: change_locally(local_items(mirror, client.ext), one_pct, r))


def floor(server, kind):
    """The server's own cost of the cheapest requests a first pull needs, timed by curl."""
    netrc = os.path.join(server.base, "curl.config")
    with os.fdopen(os.open(netrc, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        if server.user:
            f.write('user = "%s:%s"\n' % (server.user, server.password.replace('"', '\\"')))
    query = CALENDAR_QUERY if kind == "event" else ADDRESSBOOK_QUERY
    found = {}
    for label, method, body, needle in (
            ("REPORT", "REPORT", query, b"BEGIN:VEVENT" if kind == "event" else b"BEGIN:VCARD"),
            ("PROPFIND", "PROPFIND", PROPFIND_ETAGS, b"getetag>")):
        body_file = os.path.join(server.base, "floor-body.xml")
        with open(body_file, "wb") as f:
            f.write(body)
        answer = os.path.join(server.base, "floor-answer.xml")
        times = []
        size = 0
        for _ in range(3):
            done = subprocess.run(
                ["curl", "-sS", "--max-time", "900", "-K", netrc, "-X", method,
                 "-H", "Depth: 1",
                 "-H", "Content-Type: application/xml; charset=utf-8",
                 "--data-binary", "@" + body_file, "-o", answer,
                 "-w", "%{http_code} %{time_total} %{size_download}", server.collection_url],
                capture_output=True, text=True)
            fields = done.stdout.split()
            if done.returncode != 0 or len(fields) != 3 or fields[0] != "207":
                found[label] = {"ok": False, "why": "curl: %s %s" % (done.stdout, done.stderr)}
                break
            times.append(float(fields[1]))
            size = int(fields[2])
            if times[-1] >= SHORT_RUN_S:
                break
        else:
            with open(answer, "rb") as f:
                n = f.read().count(needle)
            if label == "PROPFIND":
                # The collection's own response may carry an etag too.
                n = min(n // 2, server.count) if n // 2 == server.count + 1 else n // 2
            found[label] = {"ok": n == server.count, "wall_s": statistics.median(times),
                            "bytes": size, "items": n,
                            "why": "" if n == server.count else "%d items in the answer" % n}
    return found


def debian_versions():
    names = ["python3-radicale", "xandikos", "vdirsyncer", "python3-caldav"]
    done = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Version}, "] + names,
                          capture_output=True, text=True)
    return done.stdout.strip().rstrip(",") or "versions unknown"


def git_head():
    try:
        return subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                              capture_output=True, text=True).stdout.strip()
    except OSError:
        return "?"


def main():
    parser = argparse.ArgumentParser(description="Benchmark of `ostrel sync` against "
                                     "vdirsyncer and python-caldav on Radicale and Xandikos.")
    parser.add_argument("--tool", default=os.path.join(ROOT, "build-bench", "tools", "ostrel",
                                                       "ostrel"), help="the ostrel binary")
    parser.add_argument("--quick", action="store_true",
                        help="only the 1,000-item data sets (a few minutes)")
    parser.add_argument("--sets", help="comma-separated data sets out of " + ",".join(DATASETS))
    parser.add_argument("--servers", default="radicale,xandikos")
    parser.add_argument("--peers", default=",".join(PEERS),
                        help="peers to run beside ostrel (none: only ostrel)")
    # Xandikos 0.2.8 looks up each href of a multiget in the whole collection: 14 ms an item
    # at 1,000 items, 58 ms at 5,000, so a first pull of 50,000 would take hours.
    parser.add_argument("--xandikos-max", type=int, default=5000,
                        help="skip Xandikos for data sets larger than this (default 5000)")
    parser.add_argument("--scenarios", default=",".join(SCENARIO_KEYS),
                        help="comma-separated out of " + ",".join(SCENARIO_KEYS))
    parser.add_argument("--budget", type=float,
                        help="minutes after which no new run starts (the rest is skipped)")
    parser.add_argument("--ostrel-timeout", type=int,
                        help="passed to ostrel sync --timeout (default: the tool's own)")
    parser.add_argument("--timeout", type=int, default=1800,
                        help="seconds after which one client run is killed")
    parser.add_argument("--out", default=os.path.join(ROOT, "build-bench", "peers.md"),
                        help="the Markdown table is written here too (and the figures as .json)")
    args = parser.parse_args()

    if not os.access(args.tool, os.X_OK):
        raise Failure("no ostrel binary at %s (./run bench builds it; --tool names another)"
                      % args.tool)
    sets = QUICK_SETS if args.quick else list(DATASETS)
    if args.sets:
        sets = [s.strip() for s in args.sets.split(",") if s.strip()]
    unknown = [s for s in sets if s not in DATASETS]
    if unknown:
        raise Failure("unknown data set %s (known: %s)" % (", ".join(unknown), ", ".join(DATASETS)))
    servers = [s.strip().lower() for s in args.servers.split(",") if s.strip()]
    if [s for s in servers if s not in ("radicale", "xandikos")]:
        raise Failure("--servers takes radicale and/or xandikos")
    scenarios = [SCENARIO_KEYS.get(x.strip(), x.strip()) for x in args.scenarios.split(",")
                 if x.strip()]
    if [x for x in scenarios if x not in SCENARIOS]:
        raise Failure("--scenarios takes %s" % ",".join(SCENARIO_KEYS))
    peers = [p.strip() for p in args.peers.split(",") if p.strip() and p.strip() != "none"]
    if [p for p in peers if p not in PEERS]:
        raise Failure("--peers takes %s or none" % ",".join(PEERS))

    work = {"disk": tempfile.mkdtemp(prefix="ostrel-peers-", dir="/var/tmp"),
            "mem": tempfile.mkdtemp(prefix="ostrel-peers-", dir="/dev/shm")}
    started = time.monotonic()
    global _deadline
    if args.budget:
        _deadline = started + args.budget * 60
    results, floors = {}, {}
    complete = False
    try:
        for dataset in sets:
            kind, count = DATASETS[dataset]
            for server_name in servers:
                if server_name == "xandikos" and count > args.xandikos_max:
                    say("%s on Xandikos skipped (--xandikos-max %d)" % (dataset, args.xandikos_max))
                    continue
                cls = Radicale if server_name == "radicale" else Xandikos
                # Server stores on tmpfs: the server's own disk writes are not what is measured.
                base = os.path.join(work["mem"], "%s-%s" % (dataset, server_name))
                os.makedirs(base)
                server = cls(base, kind, count)
                t0 = time.monotonic()
                server.start()
                say("%s on %s: %d items written and listed once in %.1f s (%s)"
                    % (dataset, server.name, count, time.monotonic() - t0, server.collection_url))
                per = {s: {} for s in SCENARIOS}
                results[(dataset, server.name)] = per
                versions = Versions()
                extra = ["--timeout", str(args.ostrel_timeout)] if args.ostrel_timeout else []
                clients = [Ostrel(args.tool, extra, server, kind, count, args.timeout)]
                if "vdirsyncer" in peers:
                    clients.append(Vdirsyncer(server, kind, count, args.timeout))
                for client in clients:
                    bench_client(client, server, work, versions, per, scenarios)
                    wipe(os.path.join(work["mem"], client.name))
                if "python-caldav" in peers and kind == "event" and S_MEM in scenarios:
                    client = PythonCaldav(server, kind, count, args.timeout)
                    per[S_MEM][client.name] = measure(server, (client.name, S_MEM),
                                                      lambda: client.first_pull(None))
                if _deadline is not None and time.monotonic() > _deadline:
                    say("  floor skipped (time budget)")
                    floors[(dataset, server.name)] = {}
                else:
                    floors[(dataset, server.name)] = floor(server, kind)
                for label, f in floors[(dataset, server.name)].items():
                    say("  floor %-8s %s" % (label, "%s s, %d bytes" % (fmt_num(f["wall_s"]),
                                                                         f["bytes"])
                                             if "wall_s" in f else f["why"]))
                stop_servers()
                wipe(base)
                write_report(args, started, results, floors, partial=True)
        complete = True
    finally:
        stop_servers()
        wipe(work["disk"])
        wipe(work["mem"])
        if not complete:
            write_report(args, started, results, floors, partial=True)
    text = write_report(args, started, results, floors, partial=False)
    print(text)
    say("table written to %s" % args.out)
    failed = any(r is not None and not r.ok and not r.skipped for per in results.values()
                 for row in per.values() for r in row.values())
    return 1 if failed else 0


def write_report(args, started, results, floors, partial):
    """The table so far, so that a long run that is stopped leaves what it measured."""

    header = ("## `ostrel sync` and its peers\n\nostrel %s (benchmark at %s); Debian's %s; "
              "%d CPUs; %s UTC; %s %.0f s."
              % (args.tool, git_head(), debian_versions(), os.cpu_count(),
                 time.strftime("%Y-%m-%d %H:%M", time.gmtime()),
                 "PARTIAL: stopped or still running after" if partial else "the whole run took",
                 time.monotonic() - started))
    text = table(results, floors, header)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w") as f:
        f.write(text)
    raw = {"%s / %s" % k: {s: {t: r.as_dict() for t, r in row.items()} for s, row in v.items()}
           for k, v in results.items()}
    raw_floors = {"%s / %s" % k: v for k, v in floors.items()}
    with open(os.path.splitext(args.out)[0] + ".json", "w") as f:
        json.dump({"results": raw, "floors": raw_floors, "partial": partial}, f, indent=1)
    return text


def _terminate(signum, frame):
    raise SystemExit(128 + signum)


if __name__ == "__main__":
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, _terminate)
    try:
        sys.exit(main())
    except Failure as e:
        say(str(e))
        sys.exit(1)
    except KeyboardInterrupt:
        say("interrupted")
        sys.exit(130)

"""The Markdown table of the peers benchmark: one row per scenario, one column per client."""

# Runs shorter than this are repeated and the median of 3 is taken.
SHORT_RUN_S = 20.0

S_DISK = "first pull, disk"
S_MEM = "first pull, tmpfs"
S_NONE = "re-sync, nothing changed"
S_SERVER = "re-sync, 1% changed on server"
S_LOCAL = "re-sync, 1% changed locally"
SCENARIOS = [S_DISK, S_MEM, S_NONE, S_SERVER, S_LOCAL]


def fmt_run(r):
    if r is None:
        return "–"
    if r.skipped:
        return "skipped"
    if not r.ok:
        return "failed"
    return "%s s / %s CPU / %.0f MB / %d req" % (fmt_num(r.wall), fmt_num(r.cpu),
                                                 r.rss_kb / 1024.0, r.total_requests())


def fmt_num(x):
    return "%.3f" % x if x < 1 else "%.2f" % x if x < 10 else "%.1f" % x if x < 100 else "%.0f" % x


def fmt_ratio(a, b):
    if a is None or b is None or not a.ok or not b.ok:
        return "–"

    def ratio(x, y):
        if y == 0:
            return "∞" if x else "1"
        q = x / y
        return "%.2f" % q if q < 10 else "%.0f" % q

    return "%s / %s / %s / %s" % (ratio(a.wall, b.wall), ratio(a.cpu, b.cpu),
                                  ratio(a.rss_kb, b.rss_kb),
                                  ratio(a.total_requests(), b.total_requests()))


def table(results, floors, header):
    out = [header, "",
           "Each figure: wall time / client CPU (user+sys, children included) / peak RSS / "
           "requests (from the server's access log). Ratios: ostrel ÷ peer for each of the four, "
           "below 1 means ostrel is cheaper. Medians of 3 for runs under %d s, one run "
           "otherwise. python-caldav reads the events into memory (`calendar.events()`); its "
           "figures stand in the tmpfs row. Re-syncs run on the tmpfs mirror; 1%% changed "
           "locally is without --pull-only." % SHORT_RUN_S, "",
           "| Data set | Server | Scenario | ostrel | vdirsyncer | ostrel/vdirsyncer "
           "| python-caldav | ostrel/python-caldav |",
           "|---|---|---|---|---|---|---|---|"]
    notes = []
    for (dataset, server), per in results.items():
        for scenario in SCENARIOS:
            row = per.get(scenario, {})
            if not row:
                continue
            o, v, c = row.get("ostrel"), row.get("vdirsyncer"), row.get("python-caldav")
            out.append("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
                dataset, server, scenario, fmt_run(o), fmt_run(v), fmt_ratio(o, v), fmt_run(c),
                fmt_ratio(o, c)))
            for tool, r in row.items():
                if r is not None and not r.ok and not r.skipped:
                    notes.append("- %s, %s, %s, %s failed: %s" % (dataset, server, scenario,
                                                                    tool, r.why))
    out += ["", "Server floor: one request for the whole collection, timed by curl (median of "
            "3, one run past %d s): a calendar-query / addressbook-query REPORT with the item data, and a "
            "PROPFIND Depth 1 of getetag." % SHORT_RUN_S, "",
            "| Data set | Server | REPORT with data | PROPFIND getetag |", "|---|---|---|---|"]
    for (dataset, server), f in floors.items():
        cells = []
        for label in ("REPORT", "PROPFIND"):
            x = f.get(label)
            if not f:
                cells.append("skipped")
            elif not x or "wall_s" not in x:
                cells.append("failed")
                notes.append("- %s, %s, floor %s failed: %s" % (dataset, server, label,
                                                                 x["why"] if x else "not run"))
            else:
                cells.append("%s s, %.1f MB%s" % (fmt_num(x["wall_s"]), x["bytes"] / 1e6,
                                                  "" if x["ok"] else " (" + x["why"] + ")"))
        out.append("| %s | %s | %s | %s |" % (dataset, server, cells[0], cells[1]))
    if notes:
        out += ["", "Failures:", ""] + notes
    return "\n".join(out) + "\n"

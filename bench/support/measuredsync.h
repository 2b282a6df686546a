#pragma once

#include "synctarget.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// One run of the built tool, `ostrel sync --json`, measured from outside.
namespace SyncBench {

// The first argument by which this binary knows that it runs as the measuring parent of one
// tool process (measureChild) instead of as the benchmark.
inline const char *const measureChildFlag = "--measure-child";

// Peak RSS and CPU time belong to one process: RUSAGE_CHILDREN keeps the largest child seen so
// far, so this binary runs itself between QProcess and the tool and takes the figures of that
// single child from wait4().
int measureChild(int argc, char **argv);

struct SyncRun
{
    bool ok = false;
    QString why;
    double seconds = 0;
    long maxRssKb = 0;
    double cpuSeconds = 0;
    QJsonObject summary;

    int count(const char *side, const char *what) const
    {
        return summary.value(QLatin1String(side)).toObject().value(QLatin1String(what)).toInt(-1);
    }
    // Collections whose items were listed; none when every change tag was as before.
    int listed() const
    {
        int n = 0;
        for (const QJsonValue &c : summary.value(QStringLiteral("collections")).toArray())
            n += c.toObject().value(QStringLiteral("listed")).toBool() ? 1 : 0;
        return n;
    }
};

// Syncs the target's account into `dir` with the built tool, run through measureChild.
SyncRun runSync(Target &target, const QString &dir);

} // namespace SyncBench

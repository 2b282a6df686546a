#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

/*
 * Runs a program (the built `ostrel`) to its end while the event loop keeps running, so that
 * a scripted server of the same process answers it. Standard input is /dev/null.
 */
struct ToolRun
{
    int exitCode = -1; // -1 when it crashed or ran out of time ("timed out" on stderr)
    QByteArray out;
    QByteArray err;

    QString describe() const;
    // stdout as the JSON of --json.
    QJsonObject object() const;
    QJsonArray array() const;
};

// The system's environment without OSTREL_PASSWORD, OSTREL_TOKEN and OSTREL_TEST_CRASH_AT,
// with `environment` added.
ToolRun runToolProcess(const QString &program, const QStringList &arguments,
                       const QHash<QString, QString> &environment = {}, int timeoutMs = 60000);

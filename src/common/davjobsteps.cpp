/*
 * Reads status and headers out of a finished transfer's metadata, and sets metadata and body
 * limits on a request before it runs. Answers parsed as a whole get a small limit, streamed ones
 * the full transfer limit.
 */
#include "davjobsteps_p.h"

#include <ferry.h>

#include <QStringView>

namespace Ostrel::JobSteps {

int responseCode(const Ferry::Job *job)
{
    bool ok = false;
    const int code = job->queryMetaData(QStringLiteral("responsecode")).toInt(&ok, 10);
    return ok ? code : 0;
}

QString headerValue(const Ferry::Job *job, QLatin1String prefix)
{
    return headerValue(job->queryMetaData(QStringLiteral("HTTP-Headers")), prefix);
}

QString headerValue(const QString &headers, QLatin1String prefix)
{
    QString value;
    for (QStringView line : QStringView(headers).split(QLatin1Char('\n'))) {
        if (!line.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        // Cuts at the first space alone, so "Date: Mon, 01" yields "Mon, 01"; a later matching
        // line overwrites this value.
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        // A matching line without a space still counts: its value is empty, not null.
        value = space < 0 ? QStringLiteral("") : line.mid(space + 1).toString();
    }
    return value;
}

bool davRequestFailed(const Ferry::Job *job)
{
    const int code = responseCode(job);
    // A 404 counts even when error() is 0, while a missing answer has code 0 and counts only
    // through error(). A 207 without an error passes.
    return job->error() != 0 || (code >= 400 && code <= 599);
}

void addRequestMetaData(Ferry::Job *job)
{
    job->addMetaData(QStringLiteral("cookies"), QStringLiteral("none"));
    job->addMetaData(QStringLiteral("no-auth-prompt"), QStringLiteral("true"));
}

void addCommonMetaData(Ferry::Job *job)
{
    job->addMetaData(QStringLiteral("PropagateHttpHeader"), QStringLiteral("true"));
    addRequestMetaData(job);
}

qint64 wholeAnswerLimit()
{
    // A limit of 0 stays 0 and so still means unlimited.
    return Ferry::defaultMaximumBodySize() / 16;
}

void limitToWholeAnswer(Ferry::SimpleJob *job)
{
    job->setMaximumBodySize(wholeAnswerLimit());
}

void streamBody(Ferry::DavJob *job, const QObject *context,
                std::function<void(const QByteArray &piece)> piece)
{
    // Call this after limitToWholeAnswer(), whose smaller limit would otherwise win.
    job->setKeepBody(false);
    job->setMaximumBodySize(Ferry::defaultMaximumBodySize());
    QObject::connect(job, &Ferry::TransferJob::bodyData, context, std::move(piece));
}

} // namespace Ostrel::JobSteps

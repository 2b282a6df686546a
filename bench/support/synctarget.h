#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

// The calendar every sync benchmark mirrors, whoever serves it: N events of a typical size,
// and what a benchmark asks of the server that holds them.
namespace SyncBench {

inline const QString benchUser = QStringLiteral("bench");
inline const QString benchPassword = QStringLiteral("b3nch p@ss");

inline QByteArray uidOf(int index)
{
    return "bench-" + QByteArray::number(index) + "-7c1e40a2";
}

// An event of a typical size (about 600 bytes); `version` changes its text.
inline QByteArray eventData(int index, int version)
{
    const QByteArray n = QByteArray::number(index);
    const QByteArray day = QByteArray::number(10 + index % 18);
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel//Bench//EN\r\nBEGIN:VEVENT\r\n"
           "UID:"
            + uidOf(index) + "\r\nDTSTAMP:20240301T090000Z\r\nDTSTART:202403" + day
            + "T100000Z\r\nDTEND:202403" + day + "T110000Z\r\nSUMMARY:Planning meeting number " + n
            + " (revision " + QByteArray::number(version)
            + ")\r\nDESCRIPTION:Agenda: budget and roadmap\\, then questions from the team. "
              "Bring the figures of the last quarter.\r\nLOCATION:Room 4\\, second floor\r\n"
              "ORGANIZER;CN=Alice:mailto:alice@example.org\r\n"
              "ATTENDEE;CN=Bob;PARTSTAT=NEEDS-ACTION:mailto:bob@example.org\r\n"
              "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

inline QByteArray xmlEscaped(const QByteArray &text)
{
    QByteArray escaped = text;
    return escaped.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
}

struct Requests
{
    int total = 0;
    int propfind = 0;
    int report = 0;

    void count(const QByteArray &method)
    {
        ++total;
        if (method == "PROPFIND")
            ++propfind;
        else if (method == "REPORT")
            ++report;
    }
};

// A server holding one calendar of `count` events for the benchmarks.
class Target
{
public:
    virtual ~Target() = default;
    // Fills the calendar with `count` events once; false (and why) if that is impossible.
    virtual bool prepare(int count, QString *whyNot) = 0;
    virtual QUrl syncUrl() const = 0;
    virtual QString user() const = 0;
    virtual QString password() const = 0;
    // Gives these events new content (and etags) on the server.
    virtual bool change(const QList<int> &indices, int version, QString *whyNot) = 0;
    virtual void startCounting() = 0;
    virtual Requests counted() = 0;
};

} // namespace SyncBench

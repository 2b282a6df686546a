#pragma once

#include "ferry.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QSslError>
#include <QTimer>

class QNetworkRequest;

Q_DECLARE_LOGGING_CATEGORY(lcFerry)

namespace Ferry {

class JobPrivate
{
public:
    enum class Kind { Stored, Dav, Delete };

    JobPrivate(Kind kind, const QByteArray &method, const QUrl &url, const QByteArray &body);
    virtual ~JobPrivate();

    template<typename T>
    static T *create(Kind kind, const QByteArray &method, const QUrl &url,
                     const QByteArray &body = QByteArray(), const QByteArray &depth = QByteArray());

    void begin();
    void send();
    void onFinished();
    void onReadyRead();
    // Whether the body of this answer goes to bodyData() as it arrives.
    bool streamsBody(QNetworkReply *reply) const;
    // Hands on what the reply holds; false when the job ended meanwhile.
    bool passOnBody(QNetworkReply *reply);
    void onTimeout();
    void onDeadline();
    // Ends the job with AnswerTooLarge when `length` passes the limit; true then.
    bool exceedsLimit(qint64 length);
    void finish(int code, const QString &text);
    void finishLater(int code, const QString &text);
    void detachReply(bool abort);
    void kill();

    QNetworkRequest buildRequest();
    bool followRedirect(int status, QNetworkReply *reply);
    bool answerChallenge(QNetworkReply *reply);
    void storeAnswerMetaData(QNetworkReply *reply, int status);
    bool credentialsFor(const QUrl &target) const;
    QByteArray requestTarget() const;
    QString digestKey() const;

    Job *q_ptr = nullptr;
    Kind kind;
    QByteArray method;
    QByteArray body;
    QByteArray depth;
    // As given, with the user info: the credentials belong to its origin only.
    QUrl originalUrl;
    QUrl currentUrl;
    MetaData outgoing;
    MetaData incoming;
    QByteArray data;
    // Of the current answer's body, also of what went on without being kept.
    qint64 bodyBytes = 0;

    QPointer<QNetworkReply> reply;
    QTimer *inactivity = nullptr;
    QTimer *deadline = nullptr;
    int timeoutMs = 0;
    int deadlineMs = 0;
    qint64 maxBodySize = 0;
    int redirectCount = 0;
    bool redirectionHandling = true;
    bool keepBody = true;
    bool started = false;
    bool timedOut = false;
    // Dropped for good once a redirect leaves the original origin.
    bool credentialsKept = true;
    bool challengeAnswered = false;
    bool sentBasic = false;
    // After a redirect turned the request into a GET.
    bool bodyDropped = false;
    QByteArray challengeAuthorization;
    QList<QSslError> sslErrors;
};

} // namespace Ferry

#include "errand.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>

class ErrandPrivate
{
public:
    QString errorText;
    int error = 0;
    bool finished = false;
    bool autoDelete = true;
    QEventLoop *loop = nullptr;
};

Errand::Errand(QObject *parent) : QObject(parent), d(std::make_unique<ErrandPrivate>()) { }

Errand::~Errand() = default;

int Errand::error() const
{
    return d->error;
}

QString Errand::errorText() const
{
    return d->errorText;
}

QString Errand::errorString() const
{
    return d->errorText;
}

bool Errand::isFinished() const
{
    return d->finished;
}

bool Errand::isAutoDelete() const
{
    return d->autoDelete;
}

void Errand::setAutoDelete(bool autoDelete)
{
    d->autoDelete = autoDelete;
}

void Errand::setError(int errorCode)
{
    d->error = errorCode;
}

void Errand::setErrorText(const QString &errorText)
{
    d->errorText = errorText;
}

void Errand::emitResult()
{
    if (d->finished)
        return;
    d->finished = true;
    // A receiver may delete the job from its slot; nothing of it is touched after that.
    QPointer<Errand> guard(this);
    Q_EMIT result(this);
    if (!guard)
        return;
    if (d->loop)
        d->loop->quit();
    else if (d->autoDelete)
        deleteLater();
}

bool Errand::exec()
{
    if (!d->finished) {
        QEventLoop loop;
        d->loop = &loop;
        // A job that reports from within start() has finished before the loop could run.
        QMetaObject::invokeMethod(this, &Errand::start, Qt::QueuedConnection);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        d->loop = nullptr;
    }
    if (d->autoDelete)
        deleteLater();
    return d->error == 0;
}

bool Errand::kill()
{
    if (d->finished)
        return true;
    // doKill may report through result(), and a receiver may delete the job there.
    QPointer<Errand> guard(this);
    if (!doKill())
        return false;
    if (!guard)
        return true;
    d->finished = true;
    if (d->loop)
        d->loop->quit();
    else if (d->autoDelete)
        deleteLater();
    return true;
}

bool Errand::suspend()
{
    return doSuspend();
}

bool Errand::resume()
{
    return doResume();
}

bool Errand::doKill()
{
    return false;
}

bool Errand::doSuspend()
{
    return false;
}

bool Errand::doResume()
{
    return false;
}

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

/*!
    \class Errand
    \brief The base of every asynchronous job: it starts, reports exactly once, and goes away.

    A job is created with \c new, configured, and started with start(), which returns at once.
    The job then works while the event loop runs and reports its outcome exactly once through
    the result() signal, on success, on failure, on a timeout and on a broken connection alike.
    After result() the job deletes itself (deleteLater()) unless setAutoDelete(false) was
    called; a caller that wants to read the job later turns auto-deletion off and deletes the
    job itself.

    error() is 0 on success, otherwise a number that the concrete job documents; errorText()
    is the message for a person.

    \section errand_threads Threads
    A job lives in the thread that created it and must be started, read and deleted there. Its
    signals are emitted in that thread.

    \sa CompositeErrand, Ostrel::DavJobBase
*/

/*!
    \fn virtual void Errand::start() = 0
    Starts the job; returns at once. The job reports through result() later, or, for a
    request it refuses outright, possibly from within start(): connect to result() first.
*/

/*!
    \fn void Errand::result(Errand *job)
    Emitted exactly once when the job has finished, \a job being this job. Read error() and
    the job's results in the connected slot; with auto-deletion on, the job is deleted after
    control returns to the event loop.
*/

/*!
    Creates a job that has not started, owned by \a parent (which may be null: the job then
    owns itself and deletes itself after result()).
*/
Errand::Errand(QObject *parent) : QObject(parent), d(std::make_unique<ErrandPrivate>()) { }

/*!
    Destroys the job. A job that has not reported does not report any more.
*/
Errand::~Errand() = default;

/*!
    The job's error code: 0 while the job runs and after a success, otherwise the failure
    (the numbers are the concrete job's, e.g. Ostrel::ErrorNumber for the DAV jobs).
*/
int Errand::error() const
{
    return d->error;
}

/*!
    The message set with setErrorText(): for the library's jobs a translated text for the user.
    Empty on success.
*/
QString Errand::errorText() const
{
    return d->errorText;
}

/*!
    The failure as a person reads it. The default returns errorText(); transfer jobs put the
    error code's general description around it.
*/
QString Errand::errorString() const
{
    return d->errorText;
}

/*!
    Whether the job has reported (or was killed).
*/
bool Errand::isFinished() const
{
    return d->finished;
}

/*!
    Whether the job deletes itself after result(); true unless turned off.
*/
bool Errand::isAutoDelete() const
{
    return d->autoDelete;
}

/*!
    With \a autoDelete false the job stays after result() and the caller deletes it.
*/
void Errand::setAutoDelete(bool autoDelete)
{
    d->autoDelete = autoDelete;
}

/*!
    Records the failure \a errorCode (0 means success). For subclasses, before emitResult().
*/
void Errand::setError(int errorCode)
{
    d->error = errorCode;
}

/*!
    Records the message \a errorText for the failure. For subclasses, before emitResult().
*/
void Errand::setErrorText(const QString &errorText)
{
    d->errorText = errorText;
}

/*!
    Emits result() once and then, with auto-deletion on, schedules the job's deletion; later
    calls do nothing. A receiver of result() may delete the job. For subclasses.
*/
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

/*!
    Starts the job when it has not started yet and runs a local event loop until it has
    reported. Returns true on success.

    The job is deleted later, when control returns to the outer event loop, so its results may
    still be read right after exec(). Meant for tools and tests; an application with an event
    loop connects to result() instead.
*/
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

/*!
    Stops the job. Returns true when it was stopped (or had finished already), false when the
    job cannot be stopped. Whether a killed job still emits result() is up to its doKill():
    Ferry's jobs report Ferry::UserCanceled. With auto-deletion on it is deleted later.
*/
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

/*!
    Asks the job to pause; returns false when it cannot (the default).
*/
bool Errand::suspend()
{
    return doSuspend();
}

/*!
    Asks a paused job to go on; returns false when it cannot (the default).
*/
bool Errand::resume()
{
    return doResume();
}

/*!
    Stops the work of a subclass for kill(); returns whether it did. The default cannot stop
    and returns false.
*/
bool Errand::doKill()
{
    return false;
}

/*!
    Pauses the work of a subclass for suspend(). The default returns false.
*/
bool Errand::doSuspend()
{
    return false;
}

/*!
    Resumes the work of a subclass for resume(). The default returns false.
*/
bool Errand::doResume()
{
    return false;
}

#pragma once

#include "errand_export.h"

#include <QObject>
#include <QString>

#include <memory>

class ErrandPrivate;

/*
 * An asynchronous job: start() returns at once, the job reports exactly once through
 * result(), and is deleted afterwards (deleteLater) unless auto-deletion was turned off.
 */
class ERRAND_EXPORT Errand : public QObject
{
    Q_OBJECT
public:
    explicit Errand(QObject *parent = nullptr);
    ~Errand() override;

    virtual void start() = 0;

    int error() const;
    QString errorText() const;
    virtual QString errorString() const;

    bool isFinished() const;
    bool isAutoDelete() const;
    void setAutoDelete(bool autoDelete);

    // Starts the job when it has not started yet and runs a local event loop until it has
    // reported. Returns true on success. The job is deleted later, when control returns to
    // the outer event loop, so its results may be read right after exec().
    bool exec();

    bool kill();
    bool suspend();
    bool resume();

Q_SIGNALS:
    void result(Errand *job);

protected:
    void setError(int errorCode);
    void setErrorText(const QString &errorText);
    // Emits result() once; later calls do nothing.
    void emitResult();

    virtual bool doKill();
    virtual bool doSuspend();
    virtual bool doResume();

private:
    std::unique_ptr<ErrandPrivate> const d;
};

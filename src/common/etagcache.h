#pragma once

#include "ostrel_export.h"

#include <QObject>
#include <QStringList>

#include <memory>

namespace Ostrel {

class EtagCachePrivate;

// The application's record of the etag under which it stored each item of one collection,
// and of the items it marked as changed locally. List jobs only read it.
class OSTREL_EXPORT EtagCache : public QObject
{
    Q_OBJECT
public:
    explicit EtagCache(QObject *parent = nullptr);
    ~EtagCache() override;

    // Stores the etag and clears the item's changed mark.
    void setEtag(const QString &remoteId, const QString &etag);
    bool contains(const QString &remoteId) const;
    // True for an unknown id, else when the stored etag differs (null equals empty).
    bool etagChanged(const QString &remoteId, const QString &refEtag) const;
    void markAsChanged(const QString &remoteId);
    bool isOutOfDate(const QString &remoteId) const;
    void removeEtag(const QString &remoteId);
    // Every id with an etag, ascending.
    QStringList urls() const;
    QStringList changedRemoteIds() const;

protected:
    // Stores the etag and keeps the changed mark.
    void setEtagInternal(const QString &remoteId, const QString &etag);

private:
    std::unique_ptr<EtagCachePrivate> const d;
};

} // namespace Ostrel

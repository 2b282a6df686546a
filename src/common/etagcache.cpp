#include "etagcache.h"

#include <QMap>
#include <QSet>

namespace Ostrel {

class EtagCachePrivate
{
public:
    QMap<QString, QString> etags;
    QSet<QString> changed;
};

EtagCache::EtagCache(QObject *parent) : QObject(parent), d(std::make_unique<EtagCachePrivate>()) { }

EtagCache::~EtagCache() = default;

void EtagCache::setEtag(const QString &remoteId, const QString &etag)
{
    setEtagInternal(remoteId, etag);
    d->changed.remove(remoteId);
}

void EtagCache::setEtagInternal(const QString &remoteId, const QString &etag)
{
    d->etags.insert(remoteId, etag);
}

bool EtagCache::contains(const QString &remoteId) const
{
    return d->etags.contains(remoteId);
}

bool EtagCache::etagChanged(const QString &remoteId, const QString &refEtag) const
{
    const auto it = d->etags.constFind(remoteId);
    if (it == d->etags.constEnd())
        return true;
    // QString compares null and empty as equal.
    return *it != refEtag;
}

void EtagCache::markAsChanged(const QString &remoteId)
{
    d->changed.insert(remoteId);
}

bool EtagCache::isOutOfDate(const QString &remoteId) const
{
    return d->changed.contains(remoteId);
}

void EtagCache::removeEtag(const QString &remoteId)
{
    d->changed.remove(remoteId);
    d->etags.remove(remoteId);
}

QStringList EtagCache::urls() const
{
    return d->etags.keys();
}

QStringList EtagCache::changedRemoteIds() const
{
    return QStringList(d->changed.cbegin(), d->changed.cend());
}

} // namespace Ostrel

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

/*!
    \class Ostrel::EtagCache
    \brief The application's record of the etag of each item it stored from one collection.

    The application sets an item's etag when it has stored the item (setEtag()) and marks the
    items it changed locally (markAsChanged()). DavItemsListJob only reads the cache: an item
    whose etag differs is changed, a cached id the server no longer lists is deleted. Ids are
    remote ids: the item URL's display form without user info
    (DavUrl::toDisplayString()). The cache lives in one thread; a listing job may read it while
    it runs, so do not change it from another thread meanwhile.
*/

/*!
    An empty cache, owned by \a parent.
*/
EtagCache::EtagCache(QObject *parent) : QObject(parent), d(std::make_unique<EtagCachePrivate>()) { }

/*!
    Destroys the cache.
*/
EtagCache::~EtagCache() = default;

/*!
    Records \a etag for the item \a remoteId and clears its changed mark.
*/
void EtagCache::setEtag(const QString &remoteId, const QString &etag)
{
    setEtagInternal(remoteId, etag);
    d->changed.remove(remoteId);
}

/*!
    Records \a etag for the item \a remoteId and keeps its changed mark. For subclasses.
*/
void EtagCache::setEtagInternal(const QString &remoteId, const QString &etag)
{
    d->etags.insert(remoteId, etag);
}

/*!
    Whether the item \a remoteId has an etag recorded.
*/
bool EtagCache::contains(const QString &remoteId) const
{
    return d->etags.contains(remoteId);
}

/*!
    True for an unknown \a remoteId, else when its recorded etag differs from \a refEtag (a
    null etag equals an empty one).
*/
bool EtagCache::etagChanged(const QString &remoteId, const QString &refEtag) const
{
    const auto it = d->etags.constFind(remoteId);
    if (it == d->etags.constEnd())
        return true;
    // QString compares null and empty as equal.
    return *it != refEtag;
}

/*!
    Marks the item \a remoteId as changed locally.
*/
void EtagCache::markAsChanged(const QString &remoteId)
{
    d->changed.insert(remoteId);
}

/*!
    Whether the item \a remoteId is marked as changed locally.
*/
bool EtagCache::isOutOfDate(const QString &remoteId) const
{
    return d->changed.contains(remoteId);
}

/*!
    Forgets the item \a remoteId: its etag and its mark.
*/
void EtagCache::removeEtag(const QString &remoteId)
{
    d->changed.remove(remoteId);
    d->etags.remove(remoteId);
}

/*!
    Every remote id with an etag, ascending.
*/
QStringList EtagCache::urls() const
{
    return d->etags.keys();
}

/*!
    The remote ids marked as changed locally.
*/
QStringList EtagCache::changedRemoteIds() const
{
    return QStringList(d->changed.cbegin(), d->changed.cend());
}

} // namespace Ostrel

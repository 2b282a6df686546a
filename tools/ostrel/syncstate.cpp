#include "syncstate.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace OstrelTool {

namespace {
constexpr int FormatVersion = 1;
}

bool operator==(const SyncEntry &a, const SyncEntry &b)
{
    return a.file == b.file && a.etag == b.etag && a.sha256 == b.sha256 && a.size == b.size
            && a.mtime == b.mtime;
}

bool CollectionState::operator==(const CollectionState &other) const
{
    return url == other.url && folder == other.folder && protocol == other.protocol
            && ctag == other.ctag && items == other.items;
}

SyncStateStore::SyncStateStore(const QString &rootDir) : m_rootDir(rootDir) { }

QString SyncStateStore::stateDir() const
{
    return m_rootDir + QStringLiteral("/.ostrel");
}

QByteArray SyncStateStore::toJson(const CollectionState &state)
{
    QJsonArray items;
    for (auto it = state.items.cbegin(); it != state.items.cend(); ++it) {
        QJsonObject item;
        item.insert(QStringLiteral("href"), it.key());
        item.insert(QStringLiteral("file"), it->file);
        item.insert(QStringLiteral("etag"), it->etag);
        item.insert(QStringLiteral("sha256"), QString::fromLatin1(it->sha256));
        item.insert(QStringLiteral("size"), it->size);
        item.insert(QStringLiteral("mtime"), it->mtime);
        items.append(item);
    }
    QJsonObject root;
    root.insert(QStringLiteral("format"), FormatVersion);
    root.insert(QStringLiteral("url"), state.url);
    root.insert(QStringLiteral("folder"), state.folder);
    root.insert(QStringLiteral("protocol"), state.protocol);
    root.insert(QStringLiteral("ctag"), state.ctag);
    root.insert(QStringLiteral("items"), items);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool SyncStateStore::fromJson(const QByteArray &json, CollectionState *state, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (!doc.isObject()) {
        *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                              : QStringLiteral("not an object");
        return false;
    }
    const QJsonObject root = doc.object();
    if (root.value(QStringLiteral("format")).toInt() != FormatVersion) {
        *error = QStringLiteral("unknown format");
        return false;
    }
    CollectionState result;
    result.url = root.value(QStringLiteral("url")).toString();
    result.folder = root.value(QStringLiteral("folder")).toString();
    result.protocol = root.value(QStringLiteral("protocol")).toString();
    result.ctag = root.value(QStringLiteral("ctag")).toString();
    if (result.url.isEmpty() || result.folder.isEmpty()
        || !root.value(QStringLiteral("items")).isArray()) {
        *error = QStringLiteral("incomplete state");
        return false;
    }
    const QJsonArray items = root.value(QStringLiteral("items")).toArray();
    for (const QJsonValue &value : items) {
        const QJsonObject item = value.toObject();
        const QString href = item.value(QStringLiteral("href")).toString();
        SyncEntry entry;
        entry.file = item.value(QStringLiteral("file")).toString();
        if (href.isEmpty() || entry.file.isEmpty()) {
            *error = QStringLiteral("incomplete item");
            return false;
        }
        entry.etag = item.value(QStringLiteral("etag")).toString();
        entry.sha256 = item.value(QStringLiteral("sha256")).toString().toLatin1();
        entry.size = item.value(QStringLiteral("size")).toInteger(-1);
        entry.mtime = item.value(QStringLiteral("mtime")).toInteger(-1);
        result.items.insert(href, entry);
    }
    *state = result;
    return true;
}

bool SyncStateStore::load(QList<CollectionState> *states, QString *error) const
{
    states->clear();
    const QDir dir(stateDir());
    if (!dir.exists()) {
        return true;
    }
    const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString &name : files) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString());
            return false;
        }
        CollectionState state;
        QString parseError;
        if (!fromJson(file.readAll(), &state, &parseError)) {
            *error = QStringLiteral("cannot use %1: %2").arg(file.fileName(), parseError);
            return false;
        }
        states->append(state);
    }
    return true;
}

bool SyncStateStore::save(const CollectionState &state, QString *error) const
{
    if (!QDir().mkpath(stateDir())) {
        *error = QStringLiteral("cannot create %1").arg(stateDir());
        return false;
    }
    QSaveFile file(stateDir() + QLatin1Char('/') + state.folder + QStringLiteral(".json"));
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    file.write(toJson(state));
    if (!file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

} // namespace OstrelTool

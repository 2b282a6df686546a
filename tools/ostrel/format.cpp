/*
 * Turns collections and items into text for people and scripts. The JSON and the line form of a
 * value draw on the same helpers for colours, flag names and media types, so the two agree on
 * content. They differ in how they show a gap: a line puts "-" in the column, JSON puts null for
 * the values that go through textOrNull.
 */
#include "format.h"

#include <QColor>
#include <QJsonArray>

namespace OstrelTool {

namespace {

// Fields of a line are separated by tabs; a tab or line break inside one would break the
// line apart.
QString field(const QString &text)
{
    QString result = text;
    result.replace(QLatin1Char('\t'), QLatin1Char(' '));
    result.replace(QLatin1Char('\n'), QLatin1Char(' '));
    result.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // The placeholder keeps a column from being empty, so the columns can still be counted by
    // tools that take a run of separators as one.
    return result.isEmpty() ? QStringLiteral("-") : result;
}

QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// The names of the flags set in `flags`, in the table's order.
template<typename Flags, typename Flag>
QStringList flagNames(Flags flags, const QList<QPair<Flag, QString>> &names)
{
    QStringList result;
    for (const auto &[flag, name] : names) {
        // testFlag asks for all bits of a flag, so a flag made of several bits is named only when
        // the whole of it is set.
        if (flags.testFlag(flag)) {
            result.append(name);
        }
    }
    return result;
}

} // namespace

QString mediaTypeOf(const QString &contentType)
{
    // The library's listing types name the component; the files are iCalendar and vCard.
    if (contentType.startsWith(QLatin1String("application/x-vnd.varnel.calendar."))) {
        // The rest of the type, which tells the component, is dropped here; anything that matches
        // neither test passes through unchanged, an empty type included.
        return QStringLiteral("text/calendar");
    }
    if (contentType == QLatin1String("text/directory")) {
        return QStringLiteral("text/vcard");
    }
    return contentType;
}

QStringList contentTypeNames(Ostrel::DavCollection::ContentTypes types)
{
    using Ostrel::DavCollection;
    // Built once, on the first call. The order here is the order of the names in the output,
    // whatever order the server gave.
    static const QList<QPair<DavCollection::ContentType, QString>> names = {
            {DavCollection::Events, QStringLiteral("Events")},
            {DavCollection::Todos, QStringLiteral("Todos")},
            {DavCollection::Contacts, QStringLiteral("Contacts")},
            {DavCollection::FreeBusy, QStringLiteral("FreeBusy")},
            {DavCollection::Journal, QStringLiteral("Journal")},
            {DavCollection::Calendar, QStringLiteral("Calendar")},
    };
    return flagNames(types, names);
}

QStringList privilegeNames(Ostrel::Privileges privileges)
{
    static const QList<QPair<Ostrel::Privilege, QString>> names = {
            {Ostrel::Read, QStringLiteral("Read")},
            {Ostrel::Write, QStringLiteral("Write")},
            {Ostrel::WriteProperties, QStringLiteral("WriteProperties")},
            {Ostrel::WriteContent, QStringLiteral("WriteContent")},
            {Ostrel::Unlock, QStringLiteral("Unlock")},
            {Ostrel::ReadAcl, QStringLiteral("ReadAcl")},
            {Ostrel::ReadCurrentUserPrivilegeSet, QStringLiteral("ReadCurrentUserPrivilegeSet")},
            {Ostrel::WriteAcl, QStringLiteral("WriteAcl")},
            {Ostrel::Bind, QStringLiteral("Bind")},
            {Ostrel::Unbind, QStringLiteral("Unbind")},
            {Ostrel::All, QStringLiteral("All")},
    };
    return flagNames(privileges, names);
}

QString colorText(const QColor &color)
{
    // An invalid QColor would be named "#000000", which reads as a real black; empty text lets the
    // callers show a gap instead.
    if (!color.isValid()) {
        return QString();
    }
    QString rgb = color.name(QColor::HexRgb).toUpper();
    if (color.alpha() == 255) {
        return rgb;
    }
    // The alpha goes last, whereas Qt's own HexArgb form puts it first. Two digits with a leading
    // zero keep the length fixed: red with alpha 128 gives "#FF000080", alpha 10 ends in "0A".
    return rgb + QStringLiteral("%1").arg(color.alpha(), 2, 16, QLatin1Char('0')).toUpper();
}

QJsonObject collectionToJson(const Ostrel::DavCollection &collection)
{
    QJsonObject object;
    object.insert(QStringLiteral("url"), collection.url().toDisplayString());
    // Unlike colour and ctag, an empty name stays an empty string here and does not become null.
    object.insert(QStringLiteral("displayName"), collection.displayName());
    object.insert(QStringLiteral("contentTypes"),
                  QJsonArray::fromStringList(contentTypeNames(collection.contentTypes())));
    object.insert(QStringLiteral("color"), textOrNull(colorText(collection.color())));
    object.insert(QStringLiteral("ctag"), textOrNull(collection.CTag()));
    object.insert(QStringLiteral("privileges"),
                  QJsonArray::fromStringList(privilegeNames(collection.privileges())));
    return object;
}

QString collectionToLine(const Ostrel::DavCollection &collection)
{
    // Readers find the columns by position, so their order and number are part of the output
    // format. A set without flags joins to empty text and becomes "-" like any other gap.
    const QStringList fields = {
            field(collection.url().toDisplayString()),
            field(collection.displayName()),
            field(contentTypeNames(collection.contentTypes()).join(QLatin1Char(','))),
            field(colorText(collection.color())),
            field(collection.CTag()),
            field(privilegeNames(collection.privileges()).join(QLatin1Char(','))),
    };
    return fields.join(QLatin1Char('\t'));
}

QJsonObject itemToJson(const Ostrel::DavItem &item)
{
    QJsonObject object;
    object.insert(QStringLiteral("url"), item.url().toDisplayString());
    object.insert(QStringLiteral("etag"), textOrNull(item.etag()));
    // An item without a content type gets null here and "-" in itemToLine, as mediaTypeOf leaves
    // empty text empty.
    object.insert(QStringLiteral("contentType"), textOrNull(mediaTypeOf(item.contentType())));
    return object;
}

QString itemToLine(const Ostrel::DavItem &item)
{
    return QStringList{field(item.url().toDisplayString()), field(item.etag()),
                       field(mediaTypeOf(item.contentType()))}
            .join(QLatin1Char('\t'));
}

} // namespace OstrelTool

#pragma once

#include <Ostrel/Ostrel>

#include <QJsonObject>
#include <QString>
#include <QStringList>

// How collections and items are shown: one tab-separated line each, or JSON objects.
namespace OstrelTool {

QStringList contentTypeNames(Ostrel::DavCollection::ContentTypes types);
QStringList privilegeNames(Ostrel::Privileges privileges);
// "#RRGGBB", or "#RRGGBBAA" when not opaque (the form CalDAV servers use); empty when the
// collection has no colour.
QString colorText(const QColor &color);

QJsonObject collectionToJson(const Ostrel::DavCollection &collection);
QString collectionToLine(const Ostrel::DavCollection &collection);

QJsonObject itemToJson(const Ostrel::DavItem &item);
QString itemToLine(const Ostrel::DavItem &item);

} // namespace OstrelTool

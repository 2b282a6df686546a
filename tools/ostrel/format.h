#pragma once

#include <Ostrel/Ostrel>

#include "cli.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// How collections and items are shown: one tab-separated line each, or JSON objects.
namespace OstrelTool {

// The media type of an item's data ("text/calendar", "text/vcard") for a content type of the
// library, which may be a listing type that names the component.
QString mediaTypeOf(const QString &contentType);

QStringList contentTypeNames(Ostrel::DavCollection::ContentTypes types);
QStringList privilegeNames(Ostrel::Privileges privileges);
// "#RRGGBB", or "#RRGGBBAA" when not opaque (the form CalDAV servers use); empty when the
// collection has no colour.
QString colorText(const QColor &color);

QJsonObject collectionToJson(const Ostrel::DavCollection &collection);
QString collectionToLine(const Ostrel::DavCollection &collection);

QJsonObject itemToJson(const Ostrel::DavItem &item);
QString itemToLine(const Ostrel::DavItem &item);

// Prints a command's answer: one JSON array of the values, or one line per value.
template<typename List, typename ToJson, typename ToLine>
void printAll(const List &values, bool json, ToJson toJson, ToLine toLine)
{
    if (json) {
        QJsonArray array;
        for (const auto &value : values) {
            array.append(toJson(value));
        }
        writeOut(QJsonDocument(array).toJson(QJsonDocument::Indented));
        return;
    }
    for (const auto &value : values) {
        printOut(toLine(value));
    }
}

} // namespace OstrelTool

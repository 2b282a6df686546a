#pragma once

#include "davjobbase.h"
#include "davurl.h"
#include "ostrel_export.h"

#include <QList>
#include <QString>

namespace Ostrel {

class DavPrincipalSearchJobPrivate;

// Finds principals by display name or calendar user address (RFC 3744
// principal-property-search in every principal collection of the server) and reads the
// properties asked for with fetchProperty. The values come as one flat list.
class OSTREL_EXPORT DavPrincipalSearchJob : public DavJobBase
{
    Q_OBJECT
public:
    // The property the filter text is matched against.
    enum FilterType {
        DisplayName = 0, // DAV:displayname
        CalendarUserAddress = 1, // CalDAV calendar-user-address-set
    };
    Q_ENUM(FilterType)

    // One property value found.
    struct SearchResult
    {
        QString propertyNs;
        QString propertyLocalName;
        QString propertyText;
    };

    DavPrincipalSearchJob(const DavUrl &url, FilterType type, const QString &filter,
                          QObject *parent = nullptr);

    // Asks for one more property of every principal found; an empty `ns` means "DAV:".
    // Called before start(); asking twice gives every value twice.
    void fetchProperty(const QString &name, const QString &ns = QString());

    DavUrl davUrl() const;

    void start() override;

    // Complete once result has been emitted.
    QList<SearchResult> results() const;

private:
    Q_DECLARE_PRIVATE(DavPrincipalSearchJob)
};

} // namespace Ostrel

Q_DECLARE_TYPEINFO(Ostrel::DavPrincipalSearchJob::SearchResult, Q_RELOCATABLE_TYPE);

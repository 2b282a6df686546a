/*
 * Holds the search's state between its two stages: one PROPFIND lists the principal collections,
 * then a REPORT runs concurrently on each, all adding to the same results.
 */
#pragma once

#include "davjobbase_p.h"
#include "davprincipalsearchjob.h"
#include "davurl.h"

#include <QList>
#include <QPair>
#include <QString>

namespace Ferry {
class DavJob;
}

namespace Ostrel {

class DavPrincipalSearchJobPrivate : public DavJobBasePrivate
{
public:
    QString searchDocument() const;
    void collectionSetFinished(Ferry::DavJob *job);
    void searchFinished(Ferry::DavJob *job);
    void readSearchAnswer(const QByteArray &body);

    DavUrl url;
    DavPrincipalSearchJob::FilterType filterType = DavPrincipalSearchJob::DisplayName;
    QString filter;
    // Raised before each search starts; whichever answer brings it back to zero emits the result.
    int outstandingSearches = 0;
    // Once true, later failures leave the job's error at NoError.
    bool searchSucceeded = false;
    // (namespace, local name) in call order, duplicates kept.
    QList<QPair<QString, QString>> fetchProperties;
    QList<DavPrincipalSearchJob::SearchResult> results;

    Q_DECLARE_PUBLIC(DavPrincipalSearchJob)
};

} // namespace Ostrel

#pragma once

#include "enums.h"

#include <QString>
#include <QUrl>

#include <array>
#include <memory>

namespace Ferry {
class DavJob;
}

namespace Ostrel {

class DavProtocolBase;

// Owns the protocol objects (made on first use, kept until exit) and makes the PROPFIND,
// REPORT and PROPPATCH transfer jobs with the metadata every DAV request carries
// (JobSteps::addRequestMetaData) and the size limit of an answer read whole
// (JobSteps::limitToWholeAnswer). Callers add the rest with JobSteps::addCommonMetaData and
// connect `result` themselves.
class DavRequestFactory
{
public:
    static DavRequestFactory *instance();
    // Null, with a critical message, for a value that is no Protocol.
    static const DavProtocolBase *protocolFor(Protocol protocol);

    // `depth` is "0" or "1"; it is also kept in the job's "davDepth" property.
    Ferry::DavJob *makePropFindJob(const QUrl &url, const QString &document,
                                   const QString &depth) const;
    Ferry::DavJob *makeReportJob(const QUrl &url, const QString &document,
                                 const QString &depth) const;
    Ferry::DavJob *makePropPatchJob(const QUrl &url, const QString &document) const;

    DavRequestFactory(const DavRequestFactory &) = delete;
    DavRequestFactory &operator=(const DavRequestFactory &) = delete;

private:
    DavRequestFactory();
    ~DavRequestFactory();

    std::array<std::unique_ptr<DavProtocolBase>, 3> mProtocols;
};

} // namespace Ostrel

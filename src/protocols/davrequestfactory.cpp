/*
 * Hands out the protocol objects and creates the PROPFIND, REPORT and PROPPATCH jobs.
 * protocolFor() creates a protocol on first request and keeps it in the single factory, so later
 * calls return the same pointer. The three job methods apply the same metadata and answer-limit
 * steps, so a new kind of request should go through them too.
 */
#include "davrequestfactory_p.h"

#include "caldavprotocol_p.h"
#include "carddavprotocol_p.h"
#include "davjobsteps_p.h"
#include "groupdavprotocol_p.h"
#include "logging_p.h"

#include <ferry.h>

#include <QVariant>

namespace Ostrel {

DavRequestFactory::DavRequestFactory() = default;

DavRequestFactory::~DavRequestFactory()
{
    // Releases the protocols from the last slot to the first. The index is signed because an
    // unsigned one could never fall below zero and end the loop.
    for (int i = int(mProtocols.size()) - 1; i >= 0; --i)
        mProtocols[i].reset();
}

DavRequestFactory *DavRequestFactory::instance()
{
    // Deliberately a function-local static: thread-safe creation, destruction at exit.
    static DavRequestFactory factory;
    return &factory;
}

const DavProtocolBase *DavRequestFactory::protocolFor(Protocol protocol)
{
    DavRequestFactory *factory = instance();
    const int index = int(protocol);
    // The enum value doubles as the array index, so it is checked before use. Callers must expect
    // null for an unknown value.
    if (index < 0 || index >= int(factory->mProtocols.size())) {
        qCCritical(davLog) << "Unknown protocol:" << index;
        return nullptr;
    }
    // A reference, so that the assignments below fill the array itself.
    std::unique_ptr<DavProtocolBase> &slot = factory->mProtocols[index];
    if (!slot) {
        // A new protocol needs a case here as well as a slot; without the case, null is returned
        // and nothing is logged.
        switch (protocol) {
        case CalDav:
            slot = std::make_unique<CaldavProtocol>();
            break;
        case CardDav:
            slot = std::make_unique<CarddavProtocol>();
            break;
        case GroupDav:
            slot = std::make_unique<GroupdavProtocol>();
            break;
        }
    }
    // The factory keeps ownership: callers must not delete the pointer or use it after the factory
    // is destroyed at exit.
    return slot.get();
}

Ferry::DavJob *DavRequestFactory::makePropFindJob(const QUrl &url, const QString &document,
                                                  const QString &depth) const
{
    Ferry::DavJob *job = Ferry::davPropFind(url, document, depth, Ferry::HideProgressInfo);
    JobSteps::addRequestMetaData(job);
    JobSteps::limitToWholeAnswer(job);
    // Records the depth on the job itself, where code that holds only the job can read it back.
    job->setProperty("davDepth", QVariant(depth));
    return job;
}

Ferry::DavJob *DavRequestFactory::makeReportJob(const QUrl &url, const QString &document,
                                                const QString &depth) const
{
    Ferry::DavJob *job = Ferry::davReport(url, document, depth, Ferry::HideProgressInfo);
    JobSteps::addRequestMetaData(job);
    JobSteps::limitToWholeAnswer(job);
    job->setProperty("davDepth", QVariant(depth));
    return job;
}

Ferry::DavJob *DavRequestFactory::makePropPatchJob(const QUrl &url, const QString &document) const
{
    // A property update takes no depth here, so this job has no "davDepth" property, unlike the
    // other two.
    Ferry::DavJob *job = Ferry::davPropPatch(url, document, Ferry::HideProgressInfo);
    // Ferry would add "; charset=utf-8" on its own; this header replaces its default.
    job->addMetaData(QStringLiteral("customHTTPHeader"), QStringLiteral("Content-Type: text/xml"));
    JobSteps::addRequestMetaData(job);
    JobSteps::limitToWholeAnswer(job);
    return job;
}

} // namespace Ostrel

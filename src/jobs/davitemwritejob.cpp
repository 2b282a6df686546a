#include "davitemfetchjob.h"
#include "davitemwritejob_p.h"

namespace Ostrel {

void DavItemWriteJobPrivate::fetchServerCopy()
{
    auto *fetch = new DavItemFetchJob(item);
    QObject::connect(fetch, &Errand::result, q_ptr, [this](Errand *finished) {
        serverCopyFetched(static_cast<DavItemFetchJob *>(finished));
    });
    fetch->start();
}

void DavItemWriteJobPrivate::serverCopyFetched(DavItemFetchJob *job)
{
    freshResponseCode = job->latestResponseCode();
    if (!job->error())
        freshItem = job->item();
    emitResult();
}

} // namespace Ostrel

// Fetches one item and prints its data; the etag and content type go to stderr.
#include <Ostrel/DavItemFetchJob>
#include <Ostrel/Ostrel>

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fetchitem URL\n");
        return 2;
    }
    // fromUserInput() also takes an address without a scheme and completes it.
    const Ostrel::DavUrl url(QUrl::fromUserInput(QString::fromLocal8Bit(argv[1])), Ostrel::CalDav);
    // Only the URL is filled in; data, etag and content type are read from the job's item once it
    // has finished.
    auto *job =
            new Ostrel::DavItemFetchJob(Ostrel::DavItem(url, QString(), QByteArray(), QString()));
    // Stays 1 unless the item arrives, so a failed fetch shows in the exit code; 2 is for wrong
    // usage.
    int status = 1;
    //! [result]
    QObject::connect(job, &Errand::result, &app, [&](Errand *finished) {
        auto *fetch = qobject_cast<Ostrel::DavItemFetchJob *>(finished);
        if (fetch->error()) {
            std::fprintf(stderr, "%s\n", qPrintable(fetch->errorText()));
        } else {
            const Ostrel::DavItem item = fetch->item();
            // Written by length, so the bytes pass unchanged, with no newline added.
            std::fwrite(item.data().constData(), 1, size_t(item.data().size()), stdout);
            std::fprintf(stderr, "etag: %s\ncontent-type: %s\n", qPrintable(item.etag()),
                         qPrintable(item.contentType()));
            status = 0;
        }
        app.quit();
    });
    job->start();
    //! [result]
    app.exec();
    return status;
}

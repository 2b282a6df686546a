// A password in the URL reaches the server and nothing else: with every logging category on,
// every job kind and every command of the tool run with Basic and with Digest, the password
// (plain, percent-encoded, or in Base64 as user:password) is in no log line, error text,
// signal argument, remote id, stored state or output of the tool.

#include <Ostrel/Ostrel>

#include <fakedavaccount.h>
#include <scriptedserver.h>
#include <toolrunner.h>

#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

using namespace Ostrel;

namespace {

// Joined to the password with ':' this is what Basic sends in Base64, one of the forms leaked()
// looks for.
const QByteArray user = "ann";
// '@' and ' ' make the URL carry it percent-encoded.
const QByteArray password = "s3cr3t@Pa55 w";

// Guards logLines: Qt may call a message handler from whichever thread logs.
QMutex logMutex;
QStringList logLines;

// Stores the message as "category: text" and does not pass it on to the previous handler. The
// category can be null, hence the fallback to an empty name.
void captureMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    QMutexLocker lock(&logMutex);
    logLines << QString::fromUtf8(context.category ? context.category : "") + QLatin1String(": ")
                    + message;
}

// What of the password is found in `text`: empty when nothing.
QString leaked(const QByteArray &text)
{
    // The second entry is the password's start up to the '@'. It needs no percent-encoding, so it
    // also finds a password that was cut off or only partly encoded. Both Base64 entries are
    // needed: "ann:" is 4 bytes and Base64 works in groups of 3, so the encoded pair does not
    // contain the encoding of the password alone.
    const QByteArray forms[] = {
            password,
            "s3cr3t",
            QUrl::toPercentEncoding(QString::fromUtf8(password)),
            QByteArray(user + ':' + password).toBase64(),
            password.toBase64(),
    };
    // The first form that matches is returned, and the failure message names it.
    for (const QByteArray &form : forms) {
        if (text.contains(form))
            return QString::fromUtf8(form);
    }
    return QString();
}

// Works on its own copy of the URL. The setters take decoded text, so QUrl does the
// percent-encoding of '@' and ' '.
QUrl withCredentials(QUrl url, const QByteArray &secret = password)
{
    url.setUserName(QString::fromUtf8(user));
    url.setPassword(QString::fromUtf8(secret));
    return url;
}

// Everything a caller can read of a finished job that is text.
QStringList texts(const DavJobBase *job)
{
    const Error error = job->davError();
    return {job->errorText(), error.errorText(), error.internalErrorText(),
            error.translatedJobError()};
}

// The item's data is left out: only the address, ETag and content type are collected.
QStringList itemTexts(const DavItem &item)
{
    return {item.url().toDisplayString(), item.etag(), item.contentType()};
}

// Flattens the list, three texts for each item, so two items give six strings.
QStringList itemTexts(const DavItem::List &items)
{
    QStringList out;
    for (const DavItem &item : items)
        out << itemTexts(item);
    return out;
}

} // namespace

// The test runs once with Basic and once with Digest. Each run sets up one server that accepts the
// password and one that refuses it, sends the library's jobs and then the tool's commands to both,
// and collects the texts they give through the `keep` callback. Only then are those texts, the
// captured log and the files left on disk searched with leaked(), so one failure lists the finds
// from all three sources.
class TestOstrelSecrets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rules and the handler must be in place before the first job runs, or its messages would
    // escape the search.
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("*=true"));
        m_previousHandler = qInstallMessageHandler(captureMessage);
    }
    // Puts back the handler saved in initTestCase(), so nothing is appended to logLines after the
    // tests.
    void cleanupTestCase()
    {
        qInstallMessageHandler(m_previousHandler);
        QLoggingCategory::setFilterRules(QString());
    }

    // The enum is passed as an int and cast back in nothingLeaks().
    void nothingLeaks_data()
    {
        QTest::addColumn<int>("auth");
        QTest::newRow("Basic") << int(FakeDavAccount::Auth::Basic);
        QTest::newRow("Digest") << int(FakeDavAccount::Auth::Digest);
    }
    void nothingLeaks()
    {
        QFETCH(int, auth);
        {
            // Drops the lines of the previous row, which would otherwise count towards the check
            // on the size of the log. The block ends before the server starts: captureMessage()
            // takes the same non-recursive mutex, so a message logged by this thread while holding
            // it would deadlock.
            QMutexLocker lock(&logMutex);
            logLines.clear();
        }
        ScriptedServer server;
        QVERIFY(server.start());
        FakeDavAccount account;
        account.auth = FakeDavAccount::Auth(auth);
        account.user = user;
        account.password = password;
        // runJobs() relies on these ETags: "1" for a.ics and "2" for b.ics are the values it sends
        // as the current ones.
        account.items.insert("/dav/cal/a.ics", {"\"1\"", FakeDavAccount::event("a")});
        account.items.insert("/dav/cal/b.ics", {"\"2\"", FakeDavAccount::event("b")});
        account.serve(server);
        // The same account that knows another password: every request is refused.
        ScriptedServer refusing;
        QVERIFY(refusing.start());
        FakeDavAccount other = account;
        other.password = "other";
        other.serve(refusing);

        // name of the source -> the text it gave
        QList<std::pair<QString, QStringList>> captured;
        // Holds `captured` by reference, so copies of this callback, such as those in the signal
        // handlers of runJobs(), still add to the one list.
        const auto keep = [&captured](const QString &name, const QStringList &values) {
            captured.append({name, values});
        };

        // Shared by both runTool() calls and searched as a whole below. It must live until that
        // search is done, as its destructor removes the files.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        runJobs(server, keep, QString());
        runJobs(refusing, keep, QStringLiteral(" refused"));
        runTool(server, dir.path(), keep, QString());
        runTool(refusing, dir.path(), keep, QStringLiteral(" refused"));

        // The server got the credentials, so they were there to leak.
        for (const ScriptedServer *s : {&server, &refusing}) {
            // One request with the header is enough. With Digest the first request cannot carry
            // it, because the client needs the server's challenge to compute the answer.
            bool authorized = false;
            for (const ScriptedServer::Request &request : s->requests())
                authorized = authorized
                        || request.header("Authorization")
                                   .startsWith(auth == int(FakeDavAccount::Auth::Digest)
                                                       ? "Digest "
                                                       : "Basic ");
            QVERIFY(authorized);
        }

        QStringList leaks;
        // Leaks are gathered rather than reported at the first find, so one run shows all the
        // sources that have to be mended.
        for (const auto &[name, values] : std::as_const(captured)) {
            for (const QString &value : values) {
                const QString found = leaked(value.toUtf8());
                if (!found.isEmpty())
                    leaks << QStringLiteral("%1 (%2): %3").arg(name, found, value.left(300));
            }
        }
        {
            // The lock is held for the whole loop, so no late message can change the list while it
            // is read.
            QMutexLocker lock(&logMutex);
            // An empty log would pass the search without proving anything, so a minimum of lines
            // is required first.
            QVERIFY2(logLines.size() > 10, "the logging categories are not on");
            for (const QString &line : std::as_const(logLines)) {
                const QString found = leaked(line.toUtf8());
                if (!found.isEmpty())
                    leaks << QStringLiteral("log (%1): %2").arg(found, line.left(300));
            }
        }
        // Hidden is needed to get into the .ostrel folders, where the tool keeps its state;
        // Subdirectories reaches them below each mirror.
        QDirIterator files(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int stateFiles = 0;
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            // Counts the files that lie below a .ostrel folder, such as mirror/.ostrel/x, but not
            // the synced items beside it.
            stateFiles += file.fileName().contains(QLatin1String("/.ostrel/")) ? 1 : 0;
            const QString found = leaked(file.readAll());
            if (!found.isEmpty())
                leaks << QStringLiteral("file %1 (%2)").arg(file.fileName(), found);
        }
        // Without a state file the search of stored state would have had nothing to look at.
        QVERIFY(stateFiles > 0);
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    }

private:
    // The callers keep their jobs on the stack and read results after this returns, so a job must
    // not delete itself when it finishes. The result of exec() is ignored on purpose: against the
    // refusing server the jobs are expected to fail, and their error texts are what is wanted.
    template<typename Keep>
    void runJob(const QString &name, DavJobBase *job, Keep keep)
    {
        job->setAutoDelete(false);
        job->exec();
        keep(name, texts(job));
    }

    // The order matters, since the jobs share one account: those that read come first, then modify
    // and create, then the deletion of b.ics and last that of the collection. `tag` is empty for
    // the accepting server and doubles as the sign of which outcome to expect.
    template<typename Keep>
    void runJobs(ScriptedServer &server, Keep keep, const QString &tag)
    {
        const DavUrl home(withCredentials(server.url(QStringLiteral("/dav/"))), CalDav);
        const DavUrl calendar(withCredentials(server.url(QStringLiteral("/dav/cal/"))), CalDav);
        const auto item = [&](const QString &path, const QString &etag) {
            return DavItem(DavUrl(withCredentials(server.url(path)), CalDav),
                           QStringLiteral("text/calendar"), FakeDavAccount::event("x"), etag);
        };
        // Returns a slot that records both URLs of a signal under the given name. It captures by
        // value because it is called after signalTexts() has returned.
        const auto signalTexts = [keep](const QString &name) {
            return [keep, name](Protocol, const QString &collectionUrl,
                                const QString &configuredUrl) {
                keep(name, {collectionUrl, configuredUrl});
            };
        };

        {
            const DavUrl &url = calendar;
            {
                DavPrincipalHomeSetsFetchJob job(home);
                runJob(QStringLiteral("home sets") + tag, &job, keep);
                keep(QStringLiteral("home sets"), job.homeSets());
            }
            {
                DavCollectionsFetchJob job(home);
                connect(&job, &DavCollectionsFetchJob::collectionDiscovered, this,
                        signalTexts(QStringLiteral("collectionDiscovered")));
                runJob(QStringLiteral("collections") + tag, &job, keep);
                // The credentials work on the one server and are refused on the other.
                QCOMPARE(job.collections().isEmpty(), !tag.isEmpty());
                for (const DavCollection &c : job.collections())
                    keep(QStringLiteral("collection"),
                         {c.url().toDisplayString(), c.displayName(), c.CTag(), c.syncToken()});
            }
            {
                // Given the home and a calendar below it. It is run by hand here, and of its texts
                // only errorText() is kept.
                DavCollectionsMultiFetchJob job({home, url});
                connect(&job, &DavCollectionsMultiFetchJob::collectionDiscovered, this,
                        signalTexts(QStringLiteral("multi collectionDiscovered")));
                job.setAutoDelete(false);
                job.exec();
                keep(QStringLiteral("collections of several") + tag, {job.errorText()});
            }
            {
                // The account has no gone.ics, so this cached ETag gives the listing an item to
                // report as deleted.
                auto cache = std::make_shared<EtagCache>();
                cache->setEtag(server.url(QStringLiteral("/dav/cal/gone.ics")).toDisplayString(),
                               QStringLiteral("\"0\""));
                DavItemsListJob job(url, cache);
                runJob(QStringLiteral("items list") + tag, &job, keep);
                keep(QStringLiteral("items list items"), itemTexts(job.items()));
                keep(QStringLiteral("items list deleted"), job.deletedItems());
            }
            {
                // The item's address carries no credentials; they come from the collection's URL
                // alone.
                DavItemsFetchJob job(url,
                                     {server.url(QStringLiteral("/dav/cal/a.ics")).toString()});
                runJob(QStringLiteral("items fetch") + tag, &job, keep);
                keep(QStringLiteral("items fetch items"), itemTexts(job.items()));
            }
            {
                DavSyncCollectionJob job(url, QString());
                runJob(QStringLiteral("sync collection") + tag, &job, keep);
                keep(QStringLiteral("sync items"), itemTexts(job.changedItems()));
                // The sync token is added to the removed ids, so both are searched as stored
                // state.
                keep(QStringLiteral("sync removed"), job.removedIds() << job.syncToken());
            }
            {
                DavPrincipalSearchJob job(url, DavPrincipalSearchJob::DisplayName,
                                          QStringLiteral("ann"));
                job.fetchProperty(QStringLiteral("displayname"));
                runJob(QStringLiteral("principal search") + tag, &job, keep);
                for (const auto &r : job.results())
                    keep(QStringLiteral("principal search result"), {r.propertyText});
            }
            {
                // Sets a property in the DAV: namespace, so a request that writes to the
                // collection is covered as well.
                DavCollectionModifyJob job(url);
                job.setProperty(QStringLiteral("displayname"), QStringLiteral("New"),
                                QStringLiteral("DAV:"));
                runJob(QStringLiteral("collection modify") + tag, &job, keep);
            }
        }

        // "1" is the ETag the account was set up with and "stale" is one it does not have, so the
        // jobs run with a matching and with an outdated version.
        for (const QString &etag : {QStringLiteral("\"1\""), QStringLiteral("\"stale\"")}) {
            {
                DavItemFetchJob job(item(QStringLiteral("/dav/cal/a.ics"), etag));
                runJob(QStringLiteral("item fetch") + tag, &job, keep);
                keep(QStringLiteral("item fetch item"), itemTexts(job.item()));
            }
            {
                DavItemModifyJob job(item(QStringLiteral("/dav/cal/a.ics"), etag));
                runJob(QStringLiteral("item modify ") + etag + tag, &job, keep);
                // freshItem() is kept too, as it is a second item, with a URL of its own, that the
                // job hands to its caller.
                keep(QStringLiteral("item modify item"),
                     itemTexts(job.item()) << itemTexts(job.freshItem()));
            }
        }
        // Run twice on the same path, so on the accepting server the second round aims at a name
        // the first has already used.
        for (int round = 0; round < 2; ++round) {
            DavItemCreateJob job(item(QStringLiteral("/dav/cal/new.ics"), QString()));
            runJob(QStringLiteral("item create") + tag, &job, keep);
            keep(QStringLiteral("item create item"), itemTexts(job.item()));
        }
        // The stale ETag goes first: after a deletion with the right one there would be no b.ics
        // left to refuse it for.
        for (const QString &etag : {QStringLiteral("\"stale\""), QStringLiteral("\"2\"")}) {
            DavItemDeleteJob job(item(QStringLiteral("/dav/cal/b.ics"), etag));
            runJob(QStringLiteral("item delete ") + etag + tag, &job, keep);
            keep(QStringLiteral("item delete fresh"), itemTexts(job.freshItem()));
        }
        {
            DavCollectionDeleteJob job(calendar);
            runJob(QStringLiteral("collection delete") + tag, &job, keep);
        }
        // Nothing listens there: the transfer fails below HTTP.
        {
            // Only the port is changed, so an error text that quotes the URL would still have the
            // password to show.
            QUrl closed = withCredentials(server.url(QStringLiteral("/dav/")));
            closed.setPort(1);
            DavCollectionsFetchJob job(DavUrl(closed, CalDav));
            runJob(QStringLiteral("collections, refused connection"), &job, keep);
        }
    }

    // Runs the tool as a separate process for each command and keeps what it prints. Exit codes
    // are not checked, since several commands are meant to fail and nearly all should against the
    // refusing server.
    template<typename Keep>
    void runTool(ScriptedServer &server, const QString &dir, Keep keep, const QString &tag)
    {
        const QString file = dir + QStringLiteral("/event.ics");
        QFile event(file);
        QVERIFY(event.open(QIODevice::WriteOnly));
        event.write(FakeDavAccount::event("tool"));
        // Closing writes the buffered data out, so the tool finds the whole event when it reads
        // the file.
        event.close();
        // toString() keeps the password, which toDisplayString() would drop, so the tool really
        // gets it on its command line.
        const auto url = [&](const QString &path) {
            return withCredentials(server.url(path)).toString();
        };
        // A mirror for each server: "mirror" and, with the tag trimmed, "mirrorrefused". The state
        // of one is not seen by the other.
        const QString mirror = dir + QStringLiteral("/mirror") + tag.trimmed();
        // Run in this order. The second identical put meets the item the first created, the stale
        // ETags come before the plain delete that removes it, and the second sync finds the mirror
        // the first has filled.
        const QList<QStringList> commands = {
                {QStringLiteral("discover"), url(QStringLiteral("/dav/"))},
                {QStringLiteral("discover"), QStringLiteral("--json"),
                 url(QStringLiteral("/dav/"))},
                {QStringLiteral("list"), url(QStringLiteral("/dav/cal/"))},
                {QStringLiteral("list"), QStringLiteral("--json"),
                 url(QStringLiteral("/dav/cal/"))},
                {QStringLiteral("get"), url(QStringLiteral("/dav/cal/a.ics"))},
                {QStringLiteral("get"), QStringLiteral("--output"), dir + QStringLiteral("/got"),
                 url(QStringLiteral("/dav/cal/a.ics"))},
                {QStringLiteral("get"), url(QStringLiteral("/dav/cal/missing.ics"))},
                {QStringLiteral("put"), QStringLiteral("--create"), file,
                 url(QStringLiteral("/dav/cal/tool.ics"))},
                {QStringLiteral("put"), QStringLiteral("--create"), file,
                 url(QStringLiteral("/dav/cal/tool.ics"))},
                {QStringLiteral("put"), QStringLiteral("--etag"), QStringLiteral("stale"), file,
                 url(QStringLiteral("/dav/cal/tool.ics"))},
                {QStringLiteral("delete"), QStringLiteral("--etag"), QStringLiteral("stale"),
                 url(QStringLiteral("/dav/cal/tool.ics"))},
                {QStringLiteral("delete"), url(QStringLiteral("/dav/cal/tool.ics"))},
                {QStringLiteral("sync"), url(QStringLiteral("/dav/")), mirror},
                {QStringLiteral("sync"), QStringLiteral("--json"), url(QStringLiteral("/dav/")),
                 mirror},
        };
        // The filter rules set in initTestCase() hold for this process only, so the tool gets its
        // own through the environment. Its messages do not reach captureMessage(); they are
        // searched through its output.
        const QHash<QString, QString> environment = {
                {QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*=true")}};
        for (const QStringList &arguments : commands) {
            if (arguments.first() == QLatin1String("sync")
                && arguments.contains(QLatin1String("--json"))) {
                // A local change to send back.
                QDirIterator items(mirror, {QStringLiteral("*.ics")}, QDir::Files,
                                   QDirIterator::Subdirectories);
                // A sync that was refused leaves no item to change, and the command then runs on
                // the mirror as it is.
                if (items.hasNext()) {
                    // `changed` goes out of scope before the tool starts, which closes the file
                    // and writes the new event out.
                    QFile changed(items.next());
                    if (changed.open(QIODevice::WriteOnly | QIODevice::Truncate))
                        changed.write(FakeDavAccount::event("changed"));
                }
            }
            const ToolRun run = runToolProcess(QStringLiteral(OSTREL_TOOL_PATH), arguments,
                                               environment, 120000);
            // Only the command's name and the tag are used, so the three "get" runs share a name
            // and the printed value tells them apart.
            const QString name = QStringLiteral("ostrel ") + arguments.first() + tag;
            keep(name + QStringLiteral(" stdout"), {QString::fromUtf8(run.out)});
            keep(name + QStringLiteral(" stderr"), {QString::fromUtf8(run.err)});
        }
        // Asked of the accepting server only: there the sync must have stored its state, or
        // nothingLeaks() would search files without any.
        if (tag.isEmpty())
            QVERIFY(QFile::exists(mirror + QStringLiteral("/.ostrel")));
    }

    // Set by initTestCase() and handed back to Qt by cleanupTestCase().
    QtMessageHandler m_previousHandler = nullptr;
};

QTEST_GUILESS_MAIN(TestOstrelSecrets)
#include "tst_ostrel_secrets.moc"

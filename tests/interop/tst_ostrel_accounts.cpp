// `ostrel sync` from an account's address: one run for calendars and address books, what a
// URL stands for, accounts of the config file, and a server that moved. The built binary
// against Radicale and Xandikos.

#include "realservers.h"
#include "toolrunner.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Run = ToolRun;

// One arg() call fills both places, so makeEvent("both-1") has UID:both-1 and SUMMARY:both-1.
// serverThatMoved relies on the summary being the name when it replaces that line.
QByteArray makeEvent(const QString &uid)
{
    return QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel//Tests//EN\r\n"
                          "BEGIN:VEVENT\r\nUID:%1\r\nDTSTAMP:20240101T000000Z\r\n"
                          "DTSTART:20240301T090000Z\r\nDTEND:20240301T100000Z\r\nSUMMARY:%1\r\n"
                          "END:VEVENT\r\nEND:VCALENDAR\r\n")
            .arg(uid)
            .toUtf8();
}

// The UID also serves as the FN and N values, all filled by the one arg() call, so a contact is
// told apart by a single name.
QByteArray makeContact(const QString &uid)
{
    return QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%1\r\nFN:%1\r\nN:%1;;;;\r\n"
                          "END:VCARD\r\n")
            .arg(uid)
            .toUtf8();
}

// Replaces what the file held before. The folder must exist already, because open() does not make
// it. Comparing the written count with the size covers both a short write and the -1 of a failed
// one.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// One record of the tool's state. The folder is a name relative to the synced directory, so
// callers put that directory in front. Looking up an unknown URL yields two empty strings.
struct StoredCollection
{
    QString folder;
    QString protocol;
};

// The collections DIR's state records, by URL.
QMap<QString, StoredCollection> storedCollections(const QString &dir)
{
    // Stays empty when the database does not open or the query fails, since next() is then false.
    // Callers notice by the empty values or missing keys, not by an error.
    QMap<QString, StoredCollection> result;
    // Qt keeps connections by name for the whole process. The name comes from the directory, and
    // the prefix differs from the one in forgetAccountUrl, so the two helpers do not take over
    // each other's connection.
    const QString name = QStringLiteral("state-%1").arg(qHash(dir));
    {
        // The inner block ends the life of `db` and `query` before removeDatabase(). Qt warns
        // about a connection still in use if one of them is alive at that point.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dir + QStringLiteral("/.ostrel/state.sqlite"));
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT url, folder, protocol FROM collections"), db);
            while (query.next()) {
                result.insert(query.value(0).toString(),
                              {query.value(1).toString(), query.value(2).toString()});
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

// What the tool of today's release leaves: a state that records no account URL.
bool forgetAccountUrl(const QString &dir)
{
    const QString name = QStringLiteral("forget-%1").arg(qHash(dir));
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dir + QStringLiteral("/.ostrel/state.sqlite"));
        QSqlQuery query(db);
        // The pattern takes every key that begins with account-url, whatever follows it. The
        // records in `collections` stay, so the folder still knows its URLs. True means that the
        // statement ran, also when no row matched.
        ok = db.open()
                && query.exec(QStringLiteral("DELETE FROM meta WHERE key LIKE 'account-url%'"));
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// The number of items the run created in the local folder for one collection. A collection that is
// not in the report gives -1, as does a missing count, so a test that expects 0 also proves that
// the collection was reported.
int createdHere(const QJsonObject &summary, const QUrl &collection)
{
    const QJsonArray collections = summary.value(QStringLiteral("collections")).toArray();
    for (const QJsonValue &value : collections) {
        const QJsonObject report = value.toObject();
        if (report.value(QStringLiteral("url")).toString() == collection.toDisplayString()) {
            return report.value(QStringLiteral("local"))
                    .toObject()
                    .value(QStringLiteral("created"))
                    .toInt(-1);
        }
    }
    return -1;
}

// Sorted, so that comparisons do not depend on the order in which the tool reports. Duplicates are
// kept: a collection synced twice shows up twice and fails an exact comparison.
QStringList syncedUrls(const QJsonObject &summary)
{
    QStringList urls;
    const QJsonArray collections = summary.value(QStringLiteral("collections")).toArray();
    for (const QJsonValue &value : collections) {
        urls.append(value.toObject().value(QStringLiteral("url")).toString());
    }
    urls.sort();
    return urls;
}

} // namespace

// Runs the built tool as a process and looks at its results from three sides: its output and exit
// code, the state database with the files in the folder, and the server through plain requests.
// The two servers live for the whole class, so each test makes collections of its own through
// newCollections() and unique(). The config file is shared as well, and init() removes it before
// each test.
class TestOstrelAccounts : public QObject
{
    Q_OBJECT

private:
    RealServer m_radicale;
    RealServer m_xandikos;
    QTemporaryDir m_config; // XDG_CONFIG_HOME of every run
    // Not reset between tests or data rows, because the collections they make remain on the shared
    // servers.
    int m_unique = 0;

    // Every name but Radicale gives Xandikos, so a misspelt row name would not be noticed here.
    const RealServer &server(const QString &name) const
    {
        return name == QLatin1String("Radicale") ? m_radicale : m_xandikos;
    }

    // For tests with no column but the server. They read it back as serverName, and the name must
    // match in both places.
    static void addServers()
    {
        QTest::addColumn<QString>("serverName");
        QTest::newRow("Radicale") << QStringLiteral("Radicale");
        QTest::newRow("Xandikos") << QStringLiteral("Xandikos");
    }

    // A fresh temporary directory has no ostrel folder, and QFile does not create one. The result
    // of mkpath() is not read, as the write fails without the folder. The text replaces the whole
    // earlier config.
    bool writeConfig(const QByteArray &text)
    {
        QDir().mkpath(m_config.filePath(QStringLiteral("ostrel")));
        return writeFile(m_config.filePath(QStringLiteral("ostrel/config")), text);
    }

    // Runs the tool with the server's user, its password through the environment.
    Run ostrel(const RealServer &s, QStringList arguments)
    {
        // The options go in behind the subcommand: sync --json URL DIR becomes sync --user NAME
        // --json URL DIR. `arguments` must therefore start with the subcommand. A server without a
        // user gets no option at all.
        if (!s.user.isEmpty()) {
            arguments.insert(1, QStringLiteral("--user"));
            arguments.insert(2, s.user);
        }
        return runTool(arguments, s.password);
    }

    // Called directly, it gives the tool neither a user nor a password. Tests of config accounts
    // use it that way, so that the login can come from the account alone.
    Run runTool(const QStringList &arguments, const QString &password = QString())
    {
        // Points the tool at the test's own config folder, so that the accounts of whoever runs
        // the tests are neither read nor synced.
        QHash<QString, QString> environment = {
                {QStringLiteral("XDG_CONFIG_HOME"), m_config.path()}};
        if (!password.isEmpty()) {
            environment.insert(QStringLiteral("OSTREL_PASSWORD"), password);
        }
        Run run = runToolProcess(QStringLiteral(OSTREL_TOOL_PATH), arguments, environment, 240000);
        if (!password.isEmpty()
            && (run.out.contains(password.toUtf8()) || run.err.contains(password.toUtf8()))) {
            // No test expects -100, so whichever exit code a test checks for, a printed password
            // makes it fail. The note in `err` then tells why.
            run.exitCode = -100;
            run.err += "\nTHE PASSWORD WAS PRINTED";
        }
        return run;
    }

    // A new calendar with one event and a new address book with one contact, both named
    // `name` where the server keeps them in homes of their own.
    bool newCollections(const RealServer &s, const QString &name, QUrl *calendar, QUrl *book)
    {
        // With one home for both kinds, the same name would mean the same URL, and the second
        // collection could not be made beside the first. For both-1 the address book then becomes
        // both-1-book; with separate homes it is both-1 too.
        const bool sameHome = s.calendarHomeUrl == s.addressbookHomeUrl;
        *calendar = RealServers::childUrl(s.calendarHomeUrl, name + QLatin1Char('/'));
        *book = RealServers::childUrl(s.addressbookHomeUrl,
                                      (sameHome ? name + QStringLiteral("-book") : name)
                                              + QLatin1Char('/'));
        // The collections come first because the items are put into them, and the chain stops at
        // the first failure. The two URLs are set before that, whatever the requests bring. Each
        // collection ends up with exactly one item, which verifyMirrored() counts on.
        return RealServers::makeCalendar(s, *calendar, name)
                && RealServers::makeAddressbook(s, *book, name)
                && RealServers::putItem(
                        s, RealServers::childUrl(*calendar, name + QStringLiteral(".ics")),
                        makeEvent(name), "text/calendar")
                && RealServers::putItem(s,
                                        RealServers::childUrl(*book, name + QStringLiteral(".vcf")),
                                        makeContact(name), "text/vcard");
    }

    // Counts before use: the first call with "both" gives both-1, and a following one with "kind"
    // gives kind-2. The number is shared by all stems.
    QString unique(const QString &stem)
    {
        return QStringLiteral("%1-%2").arg(stem).arg(++m_unique);
    }

    // One section of the config. `extra` is put last and so belongs to this account; its lines
    // need their own line ends. Results can be joined to give a config with several accounts. The
    // password is not written: an account that needs one gets a password-command through `extra`.
    QByteArray accountConfig(const RealServer &s, const QString &name, const QString &folder,
                             const QString &extra = QString())
    {
        // The three values are filled in by one arg() call, so a percent sign in the URL or the
        // folder is not taken for another placeholder.
        QString text =
                QStringLiteral("[%1]\nurl=%2\nfolder=%3\n").arg(name, s.rootUrl.toString(), folder);
        if (!s.user.isEmpty()) {
            text += QStringLiteral("user=%1\n").arg(s.user);
        }
        return (text + extra).toUtf8();
    }

    // The calendar's event and the book's contact are in folders of their own, kept with
    // the protocol of each.
    static void verifyMirrored(const QString &dir, const QUrl &calendar, const QUrl &book)
    {
        // QCOMPARE and QVERIFY return from this function only. A failure here marks the test as
        // failed, but the caller goes on with its next line.
        const QMap<QString, StoredCollection> stored = storedCollections(dir);
        const StoredCollection cal = stored.value(calendar.toDisplayString());
        const StoredCollection card = stored.value(book.toDisplayString());
        // The protocols are checked before the folders are used: for a URL without a record both
        // values are empty, and the paths below would point at the synced directory itself.
        QCOMPARE(cal.protocol, QStringLiteral("CalDav"));
        QCOMPARE(card.protocol, QStringLiteral("CardDav"));
        QVERIFY(cal.folder != card.folder);
        // Exactly one file is expected, the one from newCollections(). Callers have to check this
        // before they add further items to the collection.
        QCOMPARE(QDir(dir + QLatin1Char('/') + cal.folder)
                         .entryList({QStringLiteral("*.ics")})
                         .size(),
                 1);
        QCOMPARE(QDir(dir + QLatin1Char('/') + card.folder)
                         .entryList({QStringLiteral("*.vcf")})
                         .size(),
                 1);
    }

private Q_SLOTS:
    // A failure here keeps Qt Test from running any test function, which is wanted without a
    // config folder. A missing server is left to OSTREL_REQUIRE_SERVER in each test, so that the
    // tests of the other server still run.
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        m_radicale = RealServers::startRadicale();
        m_xandikos = RealServers::startXandikos();
    }

    void cleanupTestCase() { RealServers::stopAll(); }

    // Qt Test calls this before each data row too, so an account written by one row is not synced
    // by the next. That there may be no file to remove is fine.
    void init() { QFile::remove(m_config.filePath(QStringLiteral("ostrel/config"))); }

    void rootUrlSyncsEveryKind_data()
    {
        QTest::addColumn<QString>("serverName");
        QTest::addColumn<bool>("account");
        for (const char *name : {"Radicale", "Xandikos"}) {
            QTest::addRow("%s, URL and DIR", name) << QString::fromLatin1(name) << false;
            QTest::addRow("%s, account", name) << QString::fromLatin1(name) << true;
        }
    }

    // Only the server's root and no --protocol: its calendars and address books in one run,
    // also where a calendar and an address book share a name.
    void rootUrlSyncsEveryKind()
    {
        QFETCH(QString, serverName);
        QFETCH(bool, account);
        const RealServer &s = server(serverName);
        OSTREL_REQUIRE_SERVER(s);
        QUrl calendar;
        QUrl book;
        QVERIFY(newCollections(s, unique(QStringLiteral("both")), &calendar, &book));
        QTemporaryDir work;
        // Not created here: the first sync makes the folder, its subfolders and the state inside
        // it.
        const QString dir = work.filePath(QStringLiteral("mirror"));

        QStringList sync = {QStringLiteral("sync"), QStringLiteral("--json")};
        // The account's password comes from its password-command, never from the environment.
        const QString secretScript = work.filePath(QStringLiteral("secret.sh"));
        if (account) {
            QFile script(secretScript);
            QVERIFY(script.open(QIODevice::WriteOnly));
            // The password stands in single quotes for the shell, which works as long as it has no
            // single quote itself. The doubled backslash leaves the \n for printf to turn into a
            // line end.
            script.write("#!/bin/sh\nprintf '%s\\n' '" + s.password.toUtf8() + "'\n");
            // Closing writes out the buffered text before the tool runs the script. The execute
            // permission set next is needed because password-command names the script itself and
            // not a shell with an argument.
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QVERIFY(writeConfig(accountConfig(
                    s, QStringLiteral("home"), dir,
                    s.user.isEmpty() ? QString()
                                     : QStringLiteral("password-command=%1\n").arg(secretScript))));
            sync << QStringLiteral("home");
        } else {
            sync << s.rootUrl.toString() << dir;
        }
        // The account run goes through runTool() without a password, so OSTREL_PASSWORD is not set
        // by the test and a successful login shows that the script was used.
        Run run = account ? runTool(sync) : ostrel(s, sync);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        // Asks whether the collections are among those synced, not whether they are the only ones:
        // the root also covers what the server had before and what earlier rows left.
        QVERIFY2(syncedUrls(run.object()).contains(calendar.toDisplayString()),
                 run.out.constData());
        QVERIFY2(syncedUrls(run.object()).contains(book.toDisplayString()), run.out.constData());
        verifyMirrored(dir, calendar, book);

        // A quiet run that has nothing to tell prints nothing; with no account named, every
        // account is synced.
        sync = account ? QStringList{QStringLiteral("sync"), QStringLiteral("--quiet")}
                       : QStringList{QStringLiteral("sync"), QStringLiteral("--quiet"),
                                     s.rootUrl.toString(), dir};
        // A contact is added first so that the quiet run has work to do. The count of 2 below
        // shows that it was fetched, and that the silence does not come from an idle run.
        QVERIFY(RealServers::putItem(s, RealServers::childUrl(book, QStringLiteral("new.vcf")),
                                     makeContact(QStringLiteral("new")), "text/vcard"));
        run = account ? runTool(sync) : ostrel(s, sync);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QVERIFY2(run.out.isEmpty() && run.err.isEmpty(), qPrintable(run.describe()));
        // The folder name is read from the state instead of being built from the collection's
        // name, because the two kinds may share a name but never a folder.
        const QString bookFolder = dir + QLatin1Char('/')
                + storedCollections(dir).value(book.toDisplayString()).folder;
        QCOMPARE(QDir(bookFolder).entryList({QStringLiteral("*.vcf")}).size(), 2);

        // discover without --protocol finds both kinds too.
        const Run discover = ostrel(s, {QStringLiteral("discover"), s.rootUrl.toString()});
        QVERIFY2(discover.exitCode == 0, qPrintable(discover.describe()));
        // discover's plain output is searched for the encoded form of the URLs, while the JSON
        // report and the state are compared with the display form.
        QVERIFY(discover.out.contains(calendar.toEncoded()));
        QVERIFY(discover.out.contains(book.toEncoded()));
    }

    void listLearnsTheKind_data() { addServers(); }

    // list and get of an address book without --protocol: the server says what it is.
    void listLearnsTheKind()
    {
        QFETCH(QString, serverName);
        const RealServer &s = server(serverName);
        OSTREL_REQUIRE_SERVER(s);
        QUrl calendar;
        QUrl book;
        const QString name = unique(QStringLiteral("kind"));
        QVERIFY(newCollections(s, name, &calendar, &book));
        const Run list = ostrel(s, {QStringLiteral("list"), book.toString()});
        QVERIFY2(list.exitCode == 0, qPrintable(list.describe()));
        // No line end within the trimmed output means at most one line, since the book holds one
        // contact. Empty output would pass as well, so the next check is needed with it.
        QCOMPARE(list.out.trimmed().count('\n'), 0);
        QVERIFY2(list.out.contains(
                         RealServers::childUrl(book, name + QStringLiteral(".vcf")).toEncoded()),
                 list.out.constData());

        QTemporaryDir work;
        // work.path() is the value of --output and the item's URL the only other argument. The
        // file is then looked for by its ending, which leaves its exact name to the tool.
        const Run get =
                ostrel(s,
                       {QStringLiteral("get"), QStringLiteral("--output"), work.path(),
                        RealServers::childUrl(book, name + QStringLiteral(".vcf")).toString()});
        QVERIFY2(get.exitCode == 0, qPrintable(get.describe()));
        QCOMPARE(QDir(work.path()).entryList({QStringLiteral("*.vcf")}).size(), 1);
    }

    void collectionUrlSyncsThatOne_data() { addServers(); }

    // A collection URL mirrors that collection; the folders of the others, synced before
    // through the root, stay as they are, and the tool says so once.
    void collectionUrlSyncsThatOne()
    {
        QFETCH(QString, serverName);
        const RealServer &s = server(serverName);
        OSTREL_REQUIRE_SERVER(s);
        QUrl calendar;
        QUrl book;
        QVERIFY(newCollections(s, unique(QStringLiteral("one")), &calendar, &book));
        QTemporaryDir work;
        // A folder without any history, so here the exact list can be checked: one collection
        // synced and one recorded, though the server has more. The second folder below is first
        // synced through the root and covers the change from all to one.
        const QString only = work.filePath(QStringLiteral("only"));
        Run run = ostrel(
                s, {QStringLiteral("sync"), QStringLiteral("--json"), calendar.toString(), only});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(syncedUrls(run.object()), QStringList{calendar.toDisplayString()});
        QCOMPARE(storedCollections(only).keys(), QStringList{calendar.toDisplayString()});

        const QString dir = work.filePath(QStringLiteral("all"));
        run = ostrel(s, {QStringLiteral("sync"), s.rootUrl.toString(), dir});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        const QString bookFolder = dir + QLatin1Char('/')
                + storedCollections(dir).value(book.toDisplayString()).folder;
        // The contact exists only here and acts as a probe. If the narrower run synced the address
        // book after all, it would be uploaded; the 404 below shows that it was not.
        const QString local = bookFolder + QStringLiteral("/local.vcf");
        QVERIFY(writeFile(local, makeContact(QStringLiteral("local"))));

        run = ostrel(s, {QStringLiteral("sync"), calendar.toString(), dir});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        const QString folderName = storedCollections(dir).value(book.toDisplayString()).folder;
        QVERIFY2(run.out.contains(QStringLiteral("%1: no longer synced: %2 names other "
                                                 "collections; left as it is, here and on the "
                                                 "server")
                                          .arg(folderName, calendar.toDisplayString())
                                          .toUtf8()),
                 qPrintable(run.describe()));
        // The address book still exists on the server. Being left out by the chosen URL must not
        // be reported as having been deleted there.
        QVERIFY2(!run.out.contains("not found on the server"), qPrintable(run.describe()));
        QVERIFY(QFile::exists(local));
        QCOMPARE(RealServers::send(s, "GET",
                                   RealServers::childUrl(book, QStringLiteral("local.vcf")))
                         .status,
                 404);
        // The record has to survive, since the later run from the root takes the book up again in
        // its old folder by it.
        QVERIFY(storedCollections(dir).contains(book.toDisplayString()));

        // Said once.
        run = ostrel(s, {QStringLiteral("sync"), calendar.toString(), dir});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QVERIFY2(!run.out.contains("no longer synced"), qPrintable(run.describe()));

        // The root again takes them all up, the waiting local change too.
        run = ostrel(s, {QStringLiteral("sync"), s.rootUrl.toString(), dir});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(RealServers::send(s, "GET",
                                   RealServers::childUrl(book, QStringLiteral("local.vcf")))
                         .status,
                 200);
    }

    void serverThatMoved_data()
    {
        QTest::addColumn<bool>("todaysFormat");
        QTest::newRow("address recorded") << false;
        QTest::newRow("folder of today's format") << true;
    }

    // The same Radicale named 127.0.0.1 and then localhost: refused with the way out, and
    // --relocate keeps every item and the change waiting here.
    void serverThatMoved()
    {
        // Both rows expect the same refusal and the same recovery. They differ only in whether the
        // state names the account's address or has just the URLs of its collections.
        QFETCH(bool, todaysFormat);
        const RealServer &s = m_radicale;
        OSTREL_REQUIRE_SERVER(s);
        QUrl calendar;
        QUrl book;
        const QString name = unique(QStringLiteral("moved"));
        QVERIFY(newCollections(s, name, &calendar, &book));
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("mirror"));
        Run run = ostrel(s, {QStringLiteral("sync"), s.rootUrl.toString(), dir});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        if (todaysFormat) {
            QVERIFY(forgetAccountUrl(dir));
        }
        // Taken after the account URL is removed and before the address changes. It is the
        // reference for both later runs: the refused one must leave the records as they are, the
        // relocating one must keep the folders.
        const QMap<QString, StoredCollection> before = storedCollections(dir);
        const QString calendarFolder =
                dir + QLatin1Char('/') + before.value(calendar.toDisplayString()).folder;
        // A new item that the server has not seen. Together with the edit below, the folder has
        // both kinds of local change waiting when the address changes.
        QVERIFY(writeFile(calendarFolder + QStringLiteral("/waiting.ics"),
                          makeEvent(QStringLiteral("waiting"))));
        QByteArray edited = makeEvent(name);
        // Searching with SUMMARY: in front leaves the UID line alone, though it holds the same
        // name. The item keeps its identity and counts as edited, not as another one.
        edited.replace(QByteArray("SUMMARY:" + name.toUtf8()), "SUMMARY:edited before the move");
        const QString mirrored = calendarFolder + QLatin1Char('/') + name + QStringLiteral(".ics");
        // Makes sure that the mirrored file has the server's name. Otherwise writeFile() would
        // create a second file, and the test would follow a new item instead of an edited one.
        QVERIFY(QFile::exists(mirrored));
        QVERIFY(writeFile(mirrored, edited));
        const QStringList folders = QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);

        QUrl moved = s.rootUrl;
        // Scheme and port stay the same and the same process answers. Only the host name differs,
        // which is enough for the tool to see another address.
        moved.setHost(QStringLiteral("localhost"));
        run = ostrel(s, {QStringLiteral("sync"), moved.toString(), dir});
        // In these tests 2 stands for a run refused for its arguments, its config or its address,
        // and 1 for one that was carried out but met a failure.
        QCOMPARE(run.exitCode, 2);
        const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(s.rootUrl.port());
        const QString newOrigin = QStringLiteral("http://localhost:%1").arg(s.rootUrl.port());
        QVERIFY2(run.err.contains(QStringLiteral("ostrel sync: %1 holds the collections of %2, "
                                                 "not of %3")
                                          .arg(dir, origin, newOrigin)
                                          .toUtf8()),
                 qPrintable(run.describe()));
        QVERIFY2(run.err.contains(QStringLiteral("run 'ostrel sync --relocate %1 %2' once")
                                          .arg(moved.toString(), dir)
                                          .toUtf8()),
                 qPrintable(run.describe()));
        // The refusal comes before any change: no folder has been added for the new address, and
        // the records still have the old URLs.
        QCOMPARE(QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot), folders);
        QCOMPARE(storedCollections(dir).keys(), before.keys());

        run = ostrel(s,
                     {QStringLiteral("sync"), QStringLiteral("--json"),
                      QStringLiteral("--relocate"), moved.toString(), dir});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot), folders);
        QUrl movedCalendar = calendar;
        movedCalendar.setHost(QStringLiteral("localhost"));
        // The record is found under the new URL with the old folder name, so it was carried over
        // and not made anew beside the old one.
        QCOMPARE(storedCollections(dir).value(movedCalendar.toDisplayString()).folder,
                 before.value(calendar.toDisplayString()).folder);
        // Nothing was created locally, so the items were recognised under their new URLs. If they
        // had been taken for new ones, the count would be above 0; -1 would mean that the calendar
        // was not reported.
        QCOMPARE(createdHere(run.object(), movedCalendar), 0);
        // The server is asked by its old address, which still reaches it. The upload through
        // localhost must be visible there, as both names lead to the same calendar.
        QCOMPARE(RealServers::send(s, "GET",
                                   RealServers::childUrl(calendar, QStringLiteral("waiting.ics")))
                         .status,
                 200);
        // The edit was made against the state from before the move. With that state kept it is a
        // plain local change; the server's copy, which nobody touched, must not count as a rival
        // version.
        QVERIFY(run.object().value(QStringLiteral("conflicts")).toArray().isEmpty());
        QVERIFY(RealServers::send(s, "GET",
                                  RealServers::childUrl(calendar, name + QStringLiteral(".ics")))
                        .body.contains("SUMMARY:edited before the move"));

        // From now on the new address is the folder's.
        run = ostrel(s, {QStringLiteral("sync"), moved.toString(), dir});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        // The old address is refused now just as the new one was before, so the folder belongs to
        // one address at a time.
        run = ostrel(s, {QStringLiteral("sync"), s.rootUrl.toString(), dir});
        QCOMPARE(run.exitCode, 2);
    }

    // Calendars at one address and address books at another share a folder; a run that
    // names the calendars' address for both is refused.
    void protocolsAtTwoAddresses()
    {
        const RealServer &s = m_radicale;
        OSTREL_REQUIRE_SERVER(s);
        QUrl calendar;
        QUrl book;
        QVERIFY(newCollections(s, unique(QStringLiteral("split")), &calendar, &book));
        QUrl contactsHost = s.rootUrl;
        contactsHost.setHost(QStringLiteral("localhost"));
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("mirror"));
        for (int run = 0; run < 2; ++run) {
            Run calendars = ostrel(s,
                                   {QStringLiteral("sync"), QStringLiteral("--protocol"),
                                    QStringLiteral("caldav"), s.rootUrl.toString(), dir});
            QVERIFY2(calendars.exitCode == 0, qPrintable(calendars.describe()));
            Run contacts = ostrel(s,
                                  {QStringLiteral("sync"), QStringLiteral("--protocol"),
                                   QStringLiteral("carddav"), contactsHost.toString(), dir});
            QVERIFY2(contacts.exitCode == 0, qPrintable(contacts.describe()));
        }
        QUrl movedBook = book;
        movedBook.setHost(QStringLiteral("localhost"));
        QCOMPARE(storedCollections(dir).value(movedBook.toDisplayString()).protocol,
                 QStringLiteral("CardDav"));
        QVERIFY(storedCollections(dir).contains(calendar.toDisplayString()));
        // Without --protocol the one URL stands for both kinds. It fits the calendars but not the
        // address books, so the message has to name localhost, where the books were synced from.
        const Run both = ostrel(s, {QStringLiteral("sync"), s.rootUrl.toString(), dir});
        QCOMPARE(both.exitCode, 2);
        QVERIFY2(both.err.contains("holds the collections of http://localhost:"),
                 qPrintable(both.describe()));
    }

    // A folder synced with one protocol, as today's release leaves it, takes the other kind
    // up beside it without fetching the first again.
    void singleProtocolFolderGrows()
    {
        const RealServer &s = m_xandikos;
        OSTREL_REQUIRE_SERVER(s);
        QUrl calendar;
        QUrl book;
        QVERIFY(newCollections(s, unique(QStringLiteral("grow")), &calendar, &book));
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("mirror"));
        // The first run takes the address books only. Removing the account URL afterwards leaves a
        // state that tells the kind only through its collection records.
        Run run = ostrel(s,
                         {QStringLiteral("sync"), QStringLiteral("--protocol"),
                          QStringLiteral("carddav"), s.principalUrl.toString(), dir});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QVERIFY(forgetAccountUrl(dir));
        run = ostrel(
                s,
                {QStringLiteral("sync"), QStringLiteral("--json"), s.principalUrl.toString(), dir});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        // The contact is already there and must not be fetched again, hence 0. The calendar is new
        // to this folder and brings its one event, hence 1.
        QCOMPARE(createdHere(run.object(), book), 0);
        QCOMPARE(createdHere(run.object(), calendar), 1);
        verifyMirrored(dir, calendar, book);
    }

    void accountsListedAndChosen()
    {
        const RealServer &s = m_xandikos;
        OSTREL_REQUIRE_SERVER(s);
        QUrl calendar;
        QUrl book;
        const QString name = unique(QStringLiteral("chosen"));
        QVERIFY(newCollections(s, name, &calendar, &book));
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("mirror"));
        // The account names one collection that exists and one that does not. protocol=caldav is
        // needed to keep the address book out, which may have the same name as the calendar.
        QVERIFY(writeConfig(accountConfig(s, QStringLiteral("work"), dir,
                                          QStringLiteral("collections=%1, nosuch\n"
                                                         "pull-only=true\nprotocol=caldav\n")
                                                  .arg(name))
                            + "\n"
                            + accountConfig(s, QStringLiteral("other"),
                                            work.filePath(QStringLiteral("other")))));
        const Run accounts = runTool({QStringLiteral("accounts")});
        QVERIFY2(accounts.exitCode == 0, qPrintable(accounts.describe()));
        // The accounts are expected by name, `other` before `work`, though the config has them the
        // other way round. The space after the comma in the list of collections is gone from the
        // output as well.
        QCOMPARE(accounts.out,
                 QStringLiteral("other\t%1\t-\t%2\tall\tboth\nwork\t%1\t-\t%3\t%4,nosuch\t"
                                "pull-only\n")
                         .arg(s.rootUrl.toString(), work.filePath(QStringLiteral("other")), dir,
                              name)
                         .toUtf8());

        // A name the server has no collection of is a failure; the others are synced.
        const Run run =
                runTool({QStringLiteral("sync"), QStringLiteral("--json"), QStringLiteral("work")});
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(QStringLiteral("ostrel sync: nosuch: no collection of that name "
                                                 "at %1")
                                          .arg(s.rootUrl.toString())
                                          .toUtf8()),
                 qPrintable(run.describe()));
        // Exactly one URL: the unknown name does not stop the calendar's sync, and the address
        // book stays out.
        QCOMPARE(syncedUrls(run.object()), QStringList{calendar.toDisplayString()});
        // Only the named account may run. A sync of `other` would have made its folder.
        QVERIFY(!QDir(work.filePath(QStringLiteral("other"))).exists());
    }

    // Every account is synced even when one of them cannot be used; the exit code says so.
    void unusableAccountAmongOthers()
    {
        const RealServer &s = m_xandikos;
        OSTREL_REQUIRE_SERVER(s);
        QUrl calendar;
        QUrl book;
        QVERIFY(newCollections(s, unique(QStringLiteral("among")), &calendar, &book));
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("good"));
        // The bad account is first in the config and also by name, so taking accounts in either
        // order meets the failure before the good one. Its URL is turned down for the scheme,
        // without asking any host.
        QVERIFY(writeConfig("[bad]\nurl=ftp://dav.example.org/\nfolder="
                            + work.filePath(QStringLiteral("bad")).toUtf8() + "\n\n"
                            + accountConfig(s, QStringLiteral("good"), dir)));
        const Run run = runTool({QStringLiteral("sync")});
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains("ostrel sync: not an http or https URL: ftp://dav.example.org/"),
                 qPrintable(run.describe()));
        verifyMirrored(dir, calendar, book);
    }

    void nothingListening_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("discover") << QStringList{QStringLiteral("discover"),
                                                 QStringLiteral("http://127.0.0.1:1/")};
        // The folder is named inside the temporary config directory, which exists for the whole
        // class. Its parent being there, the run can fail only for the connection.
        QTest::newRow("sync") << QStringList{QStringLiteral("sync"),
                                             QStringLiteral("http://127.0.0.1:1/"),
                                             m_config.filePath(QStringLiteral("never-made"))};
    }

    // Both discoveries fail: one line that says what the transfer met.
    void nothingListening()
    {
        QFETCH(QStringList, arguments);
        const Run run = runTool(arguments);
        QCOMPARE(run.exitCode, 1);
        // At most one line, although calendars and address books are looked for separately and
        // both attempts fail for the same reason. The next check makes sure that the line is not
        // empty.
        QCOMPARE(run.err.trimmed().count('\n'), 0);
        QVERIFY2(run.err.contains("The server 127.0.0.1:1 refused the connection"),
                 qPrintable(run.describe()));
    }

    void configErrors_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");
        // An account with nothing wrong in it, so that each row adds one mistake of its own.
        // Nothing listens at its URL: a run that got past the config would end with 1, as in
        // nothingListening, and not with the expected 2.
        const QByteArray good = "[a]\nurl=http://127.0.0.1:1/\nfolder=/tmp/x\n";
        // An empty config means that no file is written. The expected text stops before the path
        // of the config file, which changes from run to run with the temporary directory.
        QTest::newRow("no config, no arguments")
                << QByteArray() << QStringList{QStringLiteral("sync")}
                << QByteArray("ostrel sync: expects URL and DIR, or the name of an account of ");
        QTest::newRow("URL without DIR")
                << good
                << QStringList{QStringLiteral("sync"), QStringLiteral("http://127.0.0.1:1/")}
                << QByteArray("ostrel sync: expects URL and DIR, or names of accounts");
        QTest::newRow("unknown account")
                << good << QStringList{QStringLiteral("sync"), QStringLiteral("b")}
                << QByteArray("ostrel sync: no account 'b' in ");
        // Added behind the good account, the line belongs to section a. The message must name both
        // the account and the key, and begin a list of the known ones, of which only the start is
        // compared.
        QTest::newRow("unknown key")
                << QByteArray(good + "pullonly=true\n") << QStringList{QStringLiteral("sync")}
                << QByteArray("/ostrel/config: account a: unknown key 'pullonly' (known: url, ");
        // Uses `accounts` instead of `sync`, so an incomplete account is refused even when it
        // would only be listed.
        QTest::newRow("no folder") << QByteArray("[a]\nurl=http://127.0.0.1:1/\n")
                                   << QStringList{QStringLiteral("accounts")}
                                   << QByteArray("/ostrel/config: account a: needs a folder");
        QTest::newRow("bad pull-only")
                << QByteArray(good + "pull-only=maybe\n") << QStringList{QStringLiteral("sync")}
                << QByteArray("account a: pull-only is true or false, not 'maybe'");
        // Put in front of the good account, the line comes before any section header. Naming the
        // sound account a does not help: the error concerns the file as a whole.
        QTest::newRow("key outside an account")
                << QByteArray("url=http://127.0.0.1:1/\n" + good)
                << QStringList{QStringLiteral("sync"), QStringLiteral("a")}
                << QByteArray("/ostrel/config: 'url' is outside an account: every key goes under "
                              "[ACCOUNT]");
    }

    void configErrors()
    {
        QFETCH(QByteArray, config);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        // init() has removed the config of the row before, so skipping the write really leaves the
        // tool without a file.
        if (!config.isEmpty()) {
            QVERIFY(writeConfig(config));
        }
        const Run run = runTool(arguments);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.describe()));
    }
};

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestOstrelAccounts)
#include "tst_ostrel_accounts.moc"

/*
 * Checks planSync() as a table, without a server or a disk. Each row names the state of one item
 * on either side, plan() turns those words into the entries and the ServerView the planner takes,
 * and describe() turns the resulting plan back into one line of words to compare. A further test
 * covers an entry whose name is taken by something other than a file. A new action in SyncPlan has
 * to be added to describe() as well, or the rows cannot see it.
 */
#include "syncplan.h"

#include <QTest>

using namespace OstrelTool;

// One item, "a", whose file is a.ics, through every row of the sync's decision.
class TestOstrelSyncPlan : public QObject
{
    Q_OBJECT

private:
    // The key for "a" in the entries, the view and the plan. All must use this same string, or the
    // planner would see two items.
    static const QString &id()
    {
        static const QString value = QStringLiteral("http://dav.example/cal/a.ics");
        return value;
    }

    // What the plan does with "a" and the files, in a fixed order.
    static QString describe(const SyncPlan &plan)
    {
        // The order of the blocks below is the order of words in the expected strings; moving one
        // breaks rows with several words, such as "forget create:a.ics".
        QStringList words;
        static const QHash<FetchPurpose, QString> purposes = {
                {FetchPurpose::Pull, QStringLiteral("pull")},
                {FetchPurpose::Restore, QStringLiteral("restore")},
                {FetchPurpose::Compare, QStringLiteral("compare")},
                {FetchPurpose::Adopt, QStringLiteral("adopt")}};
        // Only the id of "a" is looked up here, whereas the new items, conflicts and files to
        // create are listed in full.
        if (plan.fetch.contains(id())) {
            words << QStringLiteral("fetch:") + purposes.value(plan.fetch.value(id()));
        }
        for (const SyncPlan::NewItem &item : plan.newItems) {
            words << (item.adopt ? QStringLiteral("adopt:") : QStringLiteral("new:")) + item.file;
        }
        if (plan.modify.contains(id())) {
            words << QStringLiteral("modify");
        }
        if (plan.deleteOnServer.contains(id())) {
            words << QStringLiteral("delete-there");
        }
        if (plan.deleteHere.contains(id())) {
            words << QStringLiteral("delete-here");
        }
        if (plan.forget.contains(id())) {
            words << QStringLiteral("forget");
        }
        // Only the part of the reason after the last "; " is compared, so "x; kept here" gives
        // "kept here". A reason without that separator is taken whole.
        for (const SyncPlan::Conflict &conflict : plan.conflicts) {
            words << QStringLiteral("conflict:") + conflict.file + QLatin1Char(':')
                            + conflict.reason.section(QStringLiteral("; "), -1);
        }
        for (const QString &file : plan.create) {
            words << QStringLiteral("create:") + file;
        }
        return words.join(QLatin1Char(' '));
    }

private Q_SLOTS:
    // An empty expected string means that the plan does nothing. Many rows come in pairs that
    // differ only in pullOnly, to show which actions it holds back: those that send or delete on
    // the server.
    void plan_data()
    {
        // local: the entry's status, "none" for no entry. server: "same" (listed as recorded),
        // "changed", "deleted", "absent" (not in an incomplete listing).
        QTest::addColumn<QString>("local");
        QTest::addColumn<bool>("fileThere");
        QTest::addColumn<QStringList>("untracked");
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("pullOnly");
        QTest::addColumn<QString>("expected");

        const QStringList none;
        const QStringList aFile{QStringLiteral("a.ics")};
        // Takes plain literals to keep the rows short. The last two flags are `complete` and
        // `pullOnly`, in that order, and the compiler would not notice a swap.
        auto row = [](const char *name, const char *local, bool fileThere,
                      const QStringList &untracked, const char *server, bool complete,
                      bool pullOnly, const char *expected) {
            QTest::newRow(name) << QString::fromLatin1(local) << fileThere << untracked
                                << QString::fromLatin1(server) << complete << pullOnly
                                << QString::fromLatin1(expected);
        };

        row("unchanged", "unchanged", true, none, "same", true, false, "");
        row("changed here", "changed", true, none, "same", true, false, "modify");
        row("changed here, pull-only", "changed", true, none, "same", true, true, "");
        row("changed there", "unchanged", true, none, "changed", true, false, "fetch:pull");
        // No conflict is planned yet: whether the two versions differ is known only once the
        // server's has been fetched.
        row("changed both: compared, a conflict unless equal", "changed", true, none, "changed",
            true, false, "fetch:compare");
        row("changed both, pull-only", "changed", true, none, "changed", true, true,
            "fetch:compare");
        row("deleted here", "missing", false, none, "same", true, false, "delete-there");
        row("deleted here, pull-only", "missing", false, none, "same", true, true, "");
        row("deleted there", "unchanged", true, none, "deleted", true, false, "delete-here");
        row("deleted there, pull-only", "unchanged", true, none, "deleted", true, true,
            "delete-here");
        // The change on the server wins over the deletion here, so nothing is deleted there.
        row("deleted here, changed there: restored", "missing", false, none, "changed", true, false,
            "fetch:restore");
        // The old entry is dropped and the file goes up as a new item; the conflict tells the user
        // about it. With pull-only, in the next row, the file stays but is not sent.
        row("changed here, deleted there: sent again", "changed", true, none, "deleted", true,
            false, "forget conflict:a.ics:created again on the server create:a.ics");
        row("changed here, deleted there, pull-only: kept here", "changed", true, none, "deleted",
            true, true, "forget conflict:a.ics:kept here");
        row("deleted both", "missing", false, none, "deleted", true, false, "forget");
        // The file has no entry, yet the server lists an item of that name. It is adopted, so
        // there is no "create:a.ics" that would send it a second time.
        row("new both sides with the same name: compared", "none", true, aFile, "same", true, false,
            "fetch:adopt adopt:a.ics");
        row("new both sides with the same name, pull-only", "none", true, aFile, "same", true, true,
            "fetch:adopt adopt:a.ics");
        row("new there", "none", false, none, "same", true, false, "fetch:pull new:a.ics");
        row("new there, another file new here", "none", false, QStringList{QStringLiteral("b.ics")},
            "same", true, false, "fetch:pull new:a.ics create:b.ics");
        row("new here", "none", true, aFile, "absent", true, false, "create:a.ics");
        row("new here, pull-only", "none", true, aFile, "absent", true, true, "");
        // The same state as "deleted here" but for the incomplete listing, which is enough to hold
        // back the deletion on the server.
        row("listing incomplete: deleted here stays on the server", "missing", false, none, "same",
            false, false, "");
        // Absent from a partial listing is not the same as deleted, so the local file is kept.
        row("listing incomplete: unlisted stays here", "unchanged", true, none, "absent", false,
            false, "");
        row("listing incomplete: changed here still sent", "changed", true, none, "same", false,
            false, "modify");
        // For an unconfirmed entry the file decides: if it is there the two versions are compared,
        // if not the item is simply pulled.
        row("unconfirmed, on the server, file here: compared", "unconfirmed", true, none, "same",
            true, false, "fetch:compare");
        row("unconfirmed, on the server, no file: download resumed", "unconfirmed", false, none,
            "same", true, false, "fetch:pull");
        // Unlike a changed file whose item was deleted, this one is created again without a
        // conflict.
        row("create whose answer never came: created again", "unconfirmed", true, none, "deleted",
            true, false, "forget create:a.ics");
        row("create whose answer never came, pull-only", "unconfirmed", true, none, "deleted", true,
            true, "forget");
        row("download cut short, gone from the server", "unconfirmed", false, none, "deleted", true,
            false, "forget");
        // With neither a listing nor a deletion to go by, the entry is not even forgotten.
        row("unconfirmed, listing incomplete: kept for the next run", "unconfirmed", true, none,
            "absent", false, false, "");
    }

    void plan()
    {
        QFETCH(QString, local);
        QFETCH(bool, fileThere);
        QFETCH(QStringList, untracked);
        QFETCH(QString, server);
        QFETCH(bool, complete);
        QFETCH(bool, pullOnly);
        QFETCH(QString, expected);

        static const QHash<QString, LocalStatus> statuses = {
                {QStringLiteral("unchanged"), LocalStatus::Unchanged},
                {QStringLiteral("changed"), LocalStatus::Changed},
                {QStringLiteral("missing"), LocalStatus::Missing},
                {QStringLiteral("unconfirmed"), LocalStatus::Unconfirmed}};
        QMap<QString, PlannedEntry> entries;
        // For "none" the map stays empty, so the planner knows of "a" only through the untracked
        // files and the view.
        if (local != QLatin1String("none")) {
            // The last two flags say that the name exists and that it is a regular file. The rows
            // do not tell them apart; unconfirmedNonFileIsNotCreated() does.
            entries.insert(id(),
                           {QStringLiteral("a.ics"), statuses.value(local), fileThere, fileThere});
        }
        // A "changed" item is put in both `listed` and `changed`, a "deleted" one in `deleted`
        // only. For "absent" all three stay empty, and `complete` alone says how far that can be
        // relied on.
        ServerView view;
        view.complete = complete;
        if (server == QLatin1String("same") || server == QLatin1String("changed")) {
            view.listed.insert(id(), QStringLiteral("a.ics"));
        }
        if (server == QLatin1String("changed")) {
            view.changed.insert(id());
        }
        if (server == QLatin1String("deleted")) {
            view.deleted.insert(id());
        }

        const SyncPlan plan = planSync(entries, untracked, view, QStringLiteral(".ics"), pullOnly);
        QCOMPARE(describe(plan), expected);
    }

    // A file that is no item (a folder or link at the entry's name) is never sent as one.
    void unconfirmedNonFileIsNotCreated()
    {
        QMap<QString, PlannedEntry> entries;
        // The name exists but is no file. With the last flag true this would be the "create whose
        // answer never came" row, which expects "forget create:a.ics".
        entries.insert(id(), {QStringLiteral("a.ics"), LocalStatus::Unconfirmed, true, false});
        ServerView view;
        view.complete = true;
        view.deleted.insert(id());
        const SyncPlan plan = planSync(entries, {}, view, QStringLiteral(".ics"), false);
        QCOMPARE(describe(plan), QStringLiteral("forget"));
    }
};

QTEST_GUILESS_MAIN(TestOstrelSyncPlan)
#include "tst_ostrel_syncplan.moc"

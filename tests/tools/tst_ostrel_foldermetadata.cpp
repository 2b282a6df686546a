// A folder's displayname and color files against the server's values and what the last run
// wrote.
#include "foldermetadata.h"

#include <QTest>

using namespace OstrelTool;

// Test columns travel through QVariant, so addColumn() and QFETCH need the enum as a metatype. The
// macro has to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(MetadataStep::Action)

class TestFolderMetadata : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The record is what tells the two sides apart: a side that differs from it has changed since
    // the last run. Without a record, a difference cannot be attributed to either side.
    void plan_data()
    {
        // Texts: "-" for no file or no record.
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<QString>("server");
        QTest::addColumn<MetadataStep::Action>("action");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("record");
        // Whether the step carries a note; its wording is left open.
        QTest::addColumn<bool>("noted");

        const QString none = QStringLiteral("-");
        const QString work = QStringLiteral("Work");
        const QString job = QStringLiteral("Job");
        const QString office = QStringLiteral("Office");
        const QString empty = QStringLiteral("");
        QTest::newRow("first run")
                << none << none << work << MetadataStep::WriteFile << work << true << false;
        QTest::newRow("all agree")
                << work << work << work << MetadataStep::Keep << work << true << false;
        QTest::newRow("renamed on the server")
                << work << work << job << MetadataStep::WriteFile << job << true << false;
        QTest::newRow("renamed here: sent")
                << job << work << work << MetadataStep::SendToServer << job << true << false;
        // The record exists and is empty, meaning the server was known to have no name, so the
        // file is a local change. Compare the row with no record at all, where the same file is
        // not sent.
        QTest::newRow("made here where the server has none: sent")
                << job << empty << empty << MetadataStep::SendToServer << job << true << false;
        QTest::newRow("renamed both ways alike")
                << job << work << job << MetadataStep::Keep << job << true << false;
        // Local "Job" and server "Office" both differ from the recorded "Work". The local text is
        // lost, and this is the one row that expects a note.
        QTest::newRow("renamed both ways: the server's wins, said")
                << job << work << office << MetadataStep::WriteFile << office << true << true;
        // Without a record, "Job" may be an old server value or a local edit, so it is not sent.
        QTest::newRow("folder of an older release: the server's")
                << job << none << work << MetadataStep::WriteFile << work << true << false;
        // A missing file is not taken as a wish to clear the server's name.
        QTest::newRow("file deleted here: written again")
                << none << work << work << MetadataStep::WriteFile << work << true << false;
        QTest::newRow("emptied here: not sent as no name")
                << empty << work << work << MetadataStep::WriteFile << work << true << false;
        // The file still matches the record, so it holds nothing of the user's own and can go.
        QTest::newRow("server dropped its name")
                << work << work << empty << MetadataStep::RemoveFile << empty << true << false;
        // Nothing shows that this file came from the server, so it is neither removed nor sent.
        // Recording it would make the next run see it as a name the server had dropped, and remove
        // it.
        QTest::newRow("unknown file, server has none: left, not recorded")
                << job << none << empty << MetadataStep::Keep << job << false << false;
        // Recording the empty value matters: a file created later then meets an empty record and
        // is sent.
        QTest::newRow("no name anywhere")
                << none << none << empty << MetadataStep::Keep << empty << true << false;
    }

    void plan()
    {
        QFETCH(QString, local);
        QFETCH(QString, recorded);
        QFETCH(QString, server);
        QFETCH(MetadataStep::Action, action);
        QFETCH(QString, value);
        QFETCH(bool, record);
        QFETCH(bool, noted);
        MetadataSides sides;
        // "-" stands for absence, so an empty string still means a file that exists but is empty,
        // a case the plan treats separately.
        sides.hasFile = local != QLatin1String("-");
        sides.local = sides.hasFile ? local : QString();
        sides.hasRecord = recorded != QLatin1String("-");
        sides.recorded = sides.hasRecord ? recorded : QString();
        sides.server = server;
        const MetadataStep step = planMetadata(sides);
        QCOMPARE(step.action, action);
        QCOMPARE(step.value, value);
        QCOMPARE(step.record, record);
        QCOMPARE(!step.note.isEmpty(), noted);
    }

    void displayName_data()
    {
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a name") << QStringLiteral("Work") << QStringLiteral("/alice/big/")
                                << QStringLiteral("Work");
        // A display name that merely repeats the folder's path counts as no name, with or without
        // the outer slashes.
        QTest::newRow("the path") << QStringLiteral("alice/big") << QStringLiteral("/alice/big/")
                                  << QString();
        QTest::newRow("the path with slashes")
                << QStringLiteral("/alice/big/") << QStringLiteral("/alice/big/") << QString();
        QTest::newRow("none") << QString() << QStringLiteral("/alice/big/") << QString();
        // Only the whole path is discounted; a name equal to the last segment may have been chosen
        // and is kept.
        QTest::newRow("the last segment is a name")
                << QStringLiteral("big") << QStringLiteral("/alice/big/") << QStringLiteral("big");
    }

    void displayName()
    {
        QFETCH(QString, displayName);
        QFETCH(QString, path);
        QFETCH(QString, shown);
        QCOMPARE(meaningfulDisplayName(displayName, path), shown);
    }
};

QTEST_GUILESS_MAIN(TestFolderMetadata)
#include "tst_ostrel_foldermetadata.moc"

// The API reference builds without a single Doxygen warning (every public name documented,
// every reference and snippet found), and its class index gives each public class a brief.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestApiDocs : public QObject
{
    Q_OBJECT

    // Every class a public header exports, e.g. "Ostrel::DavItem" or "Errand".
    static QStringList exportedClasses()
    {
        QStringList names;
        const QRegularExpression exported(
                QStringLiteral("class [A-Z]+_EXPORT ([A-Za-z]+)[^;A-Za-z]"));
        for (const char *dir : {"platform", "src/common", "src/protocols", "src/jobs"}) {
            QDirIterator it(QStringLiteral(OSTREL_SOURCE_DIR "/") + QLatin1String(dir),
                            {QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (path.endsWith(QLatin1String("_p.h")))
                    continue;
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const QString text = QString::fromUtf8(file.readAll());
                const bool ostrel = text.contains(QLatin1String("namespace Ostrel {"));
                const bool ferry = text.contains(QLatin1String("namespace Ferry {"));
                auto match = exported.globalMatch(text);
                while (match.hasNext()) {
                    const QString name = match.next().captured(1);
                    names.append(ostrel          ? QStringLiteral("Ostrel::") + name
                                         : ferry ? QStringLiteral("Ferry::") + name
                                                 : name);
                }
            }
        }
        return names;
    }

private Q_SLOTS:
    void buildsWithoutWarnings()
    {
        const QString doxygen = QStandardPaths::findExecutable(QStringLiteral("doxygen"));
        if (doxygen.isEmpty())
            QSKIP("doxygen was not found on PATH: './run setup' installs it (Debian's doxygen)");
        QFile doxyfile(QStringLiteral(OSTREL_BINARY_DIR "/docs/Doxyfile"));
        QVERIFY2(doxyfile.open(QIODevice::ReadOnly), "the build wrote no docs/Doxyfile");
        QTemporaryDir out;
        QVERIFY(out.isValid());

        QProcess p;
        p.setWorkingDirectory(QStringLiteral(OSTREL_SOURCE_DIR));
        p.start(doxygen, {QStringLiteral("-")});
        p.write(doxyfile.readAll() + "\nOUTPUT_DIRECTORY = " + out.path().toUtf8() + '\n');
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(300000));
        const QByteArray warnings = p.readAllStandardError();
        QVERIFY2(warnings.trimmed().isEmpty(), warnings.constData());
        QCOMPARE(p.exitCode(), 0);

        QFile index(out.filePath(QStringLiteral("html/annotated.html")));
        QVERIFY(index.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(index.readAll());
        const QStringList classes = exportedClasses();
        QVERIFY(classes.contains(QStringLiteral("Ostrel::DavItemsListJob")));
        for (const QString &name : classes) {
            // The row of the class: its link, then a description cell that is not empty.
            const QString file = QStringLiteral("class")
                    + QString(name).replace(QLatin1String("::"), QLatin1String("_1_1"))
                    + QStringLiteral(".html");
            const QRegularExpression row(
                    QStringLiteral("href=\"%1\"[^<]*>[^<]*</a>.*?<td class=\"desc\">([^<]+)")
                            .arg(QRegularExpression::escape(file)),
                    QRegularExpression::DotMatchesEverythingOption);
            const QRegularExpressionMatch m = row.match(html);
            QVERIFY2(m.hasMatch() && !m.captured(1).trimmed().isEmpty(),
                     qPrintable(name + QStringLiteral(" has no brief in the class index")));
        }
    }
};

QTEST_GUILESS_MAIN(TestApiDocs)
#include "tst_apidocs.moc"

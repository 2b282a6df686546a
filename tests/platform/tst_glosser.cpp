/*
 * Checks how placeholders in translatable strings are filled and that a German catalogue is found
 * and used. The substitution rows hold finished strings, computed while the table is built, and
 * the test function only compares them. The catalogue test changes the locale and environment of
 * the whole process and puts both back at its end.
 */
#include "daverror.h"

#include <glossstring.h>

#include <QTest>

#include <clocale>

class TestGlosser : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void substitutesInOrder_data()
    {
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("got");
        // The first subs() fills the lowest number, not the leftmost placeholder: a goes to %1 and
        // b to %2.
        QTest::newRow("lowest first") << QStringLiteral("b a")
                                      << glossd("", "%2 %1")
                                                 .subs(QStringLiteral("a"))
                                                 .subs(QStringLiteral("b"))
                                                 .toString();
        // 255 is ff in base 16, filled with 0 to a width of 4.
        QTest::newRow("integer with width, base, fill")
                << QStringLiteral("x 00ff")
                << glossd("", "x %1").subs(255, 4, 16, QLatin1Char('0')).toString();
        // The %2 brought in by the first argument must not be taken for the real one, or 7 would
        // land inside it.
        QTest::newRow("an argument's own placeholder is kept")
                << QStringLiteral("%2! 7")
                << glossd("", "%1 %2").subs(QStringLiteral("%2!")).subs(7).toString();
        QTest::newRow("unfilled placeholder stays")
                << QStringLiteral("a %2")
                << glossd("", "%1 %2").subs(QStringLiteral("a")).toString();
        QTest::newRow("no catalogue gives the id")
                << QStringLiteral("Access forbidden")
                << glossd("no-such-domain", "Access forbidden").toString();
    }
    void substitutesInOrder()
    {
        QFETCH(QString, expected);
        QFETCH(QString, got);
        QCOMPARE(got, expected);
    }

    void germanCatalogue()
    {
        // setlocale() returns null if the system lacks the locale.
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
            QFAIL("the de_DE.UTF-8 locale is missing (./run setup generates it)");
        qputenv("LANGUAGE", "de");
        Glosser::setCatalogueDirectory("libostrel6", QStringLiteral(OSTREL_LOCALE_BUILD_DIR));
        const Ostrel::Error e(Ostrel::ProblemWithRequest, 403, QString(), 0);
        QCOMPARE(
                e.errorText(),
                QStringLiteral(
                        "Bei der Anfrage ist ein Problem aufgetreten.\nZugriff verweigert (403)."));
        qunsetenv("LANGUAGE");
        std::setlocale(LC_ALL, "C.UTF-8");
    }
};

QTEST_GUILESS_MAIN(TestGlosser)
#include "tst_glosser.moc"

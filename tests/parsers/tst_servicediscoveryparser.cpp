// What the account text and the DNS answers of service discovery say, without a network.
#include "servicediscoveryparser_p.h"

#include <QTest>

using namespace Ostrel;

// Lets the enum be a column type and be fetched again. The macro has to stand outside any
// namespace and before the first use of the type.
Q_DECLARE_METATYPE(DiscoveryInput::Kind)

namespace {

// The port is the same for all targets, since ordering goes by priority and weight and the tests
// compare host names.
ServiceTarget target(const char *host, quint16 priority, quint16 weight)
{
    return {QString::fromLatin1(host), 443, priority, weight};
}

// Turns an order into one short text. An empty list gives an empty string, which is how "no
// service" is expected below.
QString hosts(const QList<ServiceTarget> &targets)
{
    QStringList out;
    for (const ServiceTarget &t : targets)
        out.append(t.host);
    return out.join(QLatin1Char(' '));
}

} // namespace

// Four functions are tested on values alone: reading the account text, ordering the service
// targets, taking a path from TXT strings and matching a host with a domain. Randomness is passed
// in as a function, so even the weighted order is repeatable.
class TestServiceDiscoveryParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void input_data()
    {
        // String literals streamed into a row are stored as QString, so they fit these columns
        // without conversion. The domain column also holds the host for the Host kind, and -1
        // means that no port is set.
        QTest::addColumn<QString>("text");
        QTest::addColumn<DiscoveryInput::Kind>("kind");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("url");

        const auto none = DiscoveryInput::Invalid;
        // The part before the @ is dropped and the domain comes out in lower case.
        QTest::newRow("address") << "alice@Example.org" << DiscoveryInput::Domain << "example.org"
                                 << -1 << "";
        // Spaces around the text are trimmed. A space inside it is not forgiven, as the "spaces"
        // row shows.
        QTest::newRow("address with plus")
                << " alice+dav@mail.example.org " << DiscoveryInput::Domain << "mail.example.org"
                << -1 << "";
        QTest::newRow("bare domain")
                << "example.org" << DiscoveryInput::Domain << "example.org" << -1 << "";
        // A lone trailing slash is tolerated, but a real path after a host without scheme makes
        // the input invalid.
        QTest::newRow("domain, trailing slash")
                << "example.org/" << DiscoveryInput::Domain << "example.org" << -1 << "";
        // The port is what turns the same kind of name from Domain into Host: it names one server.
        QTest::newRow("host with port") << "dav.example.org:8443" << DiscoveryInput::Host
                                        << "dav.example.org" << 8443 << "";
        // An address literal is a Host even without a port, since it is no domain name to look up.
        QTest::newRow("address literal")
                << "127.0.0.1" << DiscoveryInput::Host << "127.0.0.1" << -1 << "";
        // The brackets separate the address from the port, so its own colons are not taken for a
        // port separator. They are gone from the result.
        QTest::newRow("IPv6 literal with port")
                << "[::1]:5232" << DiscoveryInput::Host << "::1" << 5232 << "";
        QTest::newRow("root URL") << "https://dav.example.org/" << DiscoveryInput::Url << "" << -1
                                  << "https://dav.example.org/";
        // Name and password are removed, the path stays. Port 5232 remains part of the URL, and
        // the port field keeps -1.
        QTest::newRow("URL loses its user info")
                << "http://alice:pw@127.0.0.1:5232/alice/" << DiscoveryInput::Url << "" << -1
                << "http://127.0.0.1:5232/alice/";
        QTest::newRow("empty") << "" << none << "" << -1 << "";
        QTest::newRow("address without domain") << "alice@" << none << "" << -1 << "";
        QTest::newRow("address without user") << "@example.org" << none << "" << -1 << "";
        // A port is accepted after a bare host but not after an address.
        QTest::newRow("address with port") << "alice@example.org:8443" << none << "" << -1 << "";
        QTest::newRow("host with path") << "example.org/dav/" << none << "" << -1 << "";
        QTest::newRow("ftp URL") << "ftp://example.org/" << none << "" << -1 << "";
        QTest::newRow("spaces") << "alice @example.org" << none << "" << -1 << "";
        QTest::newRow("port not a number") << "example.org:dav" << none << "" << -1 << "";
    }

    void input()
    {
        QFETCH(QString, text);
        QFETCH(DiscoveryInput::Kind, kind);
        QFETCH(QString, domain);
        QFETCH(int, port);
        QFETCH(QString, url);
        const DiscoveryInput input = parseDiscoveryInput(text);
        QCOMPARE(input.kind, kind);
        QCOMPARE(input.domain, domain);
        QCOMPARE(input.port, port);
        // An unset URL turns into an empty string, so this line also checks that the other kinds
        // leave the URL alone.
        QCOMPARE(input.url.toString(), url);
    }

    void targetOrder_data()
    {
        QTest::addColumn<QList<ServiceTarget>>("records");
        QTest::addColumn<QList<quint32>>("draws");
        QTest::addColumn<QString>("order");

        // With one target per priority there is nothing to draw. The records come in as 20, 0, 10
        // and leave as 0, 10, 20.
        QTest::newRow("priority first, lowest wins")
                << QList<ServiceTarget>{target("c", 20, 0), target("a", 0, 0), target("b", 10, 0)}
                << QList<quint32>{} << "a b c";
        // Weights 10 and 30: a draw of 0..10 picks the first, 11..40 the second.
        QTest::newRow("draw within the first weight")
                << QList<ServiceTarget>{target("x", 1, 10), target("y", 1, 30)}
                << QList<quint32>{10, 0} << "x y";
        QTest::newRow("draw beyond the first weight")
                << QList<ServiceTarget>{target("x", 1, 10), target("y", 1, 30)}
                << QList<quint32>{11, 0} << "y x";
        // The zero weight is counted first although it is listed last: its running sum is 0, below
        // the draw of 1, and heavy reaches 5. A draw of 0 in the next row stops at zero.
        QTest::newRow("weight 0 only on a draw of 0")
                << QList<ServiceTarget>{target("heavy", 1, 5), target("zero", 1, 0)}
                << QList<quint32>{1, 0} << "heavy zero";
        QTest::newRow("weight 0 on a draw of 0")
                << QList<ServiceTarget>{target("heavy", 1, 5), target("zero", 1, 0)}
                << QList<quint32>{0, 0} << "zero heavy";
        // Priority 0 goes first although "late" is listed first. Its weights sum up to 1 and 2, so
        // a draw of 2 passes p0a and stops at p0b.
        QTest::newRow("weights within each priority")
                << QList<ServiceTarget>{target("late", 5, 1), target("p0a", 0, 1),
                                        target("p0b", 0, 1)}
                << QList<quint32>{2, 0, 0} << "p0b p0a late";
        // In SRV records a lone "." as target states that the service is not offered, so it must
        // not come back as a host.
        QTest::newRow("\".\" alone: no service")
                << QList<ServiceTarget>{target(".", 0, 0)} << QList<quint32>{} << "";
    }

    void targetOrder()
    {
        QFETCH(QList<ServiceTarget>, records);
        QFETCH(QList<quint32>, draws);
        QFETCH(QString, order);
        QList<quint32> left = draws;
        // Hands out the scripted draws in turn, then 0 once they are used up. The bound is
        // exclusive and larger draws are cut to bound - 1: the draw of 2 for weights 1 and 1 stays
        // 2 only if the bound is at least 3.
        const auto random = [&left](quint32 bound) {
            const quint32 v = left.isEmpty() ? 0 : left.takeFirst();
            return v < bound ? v : bound - 1;
        };
        QCOMPARE(hosts(orderServiceTargets(records, random)), order);
    }

    void txtPath_data()
    {
        QTest::addColumn<QList<QByteArray>>("strings");
        QTest::addColumn<QString>("path");
        QTest::newRow("path") << QList<QByteArray>{"path=/dav/"} << "/dav/";
        QTest::newRow("among others") << QList<QByteArray>{"txtvers=1", "path=/cal/"} << "/cal/";
        // The path must start with a slash. Otherwise the result is empty, just as if there were
        // no path entry.
        QTest::newRow("relative path is none") << QList<QByteArray>{"path=dav/"} << "";
        QTest::newRow("no path") << QList<QByteArray>{"txtvers=1"} << "";
        QTest::newRow("nothing") << QList<QByteArray>{} << "";
    }

    void txtPath()
    {
        QFETCH(QList<QByteArray>, strings);
        QFETCH(QString, path);
        QCOMPARE(contextPathFromTxt(strings), path);
    }

    void withinDomain_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("within");
        QTest::newRow("the domain") << "example.org" << true;
        // Upper case and the trailing dot of a fully qualified name make no difference, and
        // subdomains count as within.
        QTest::newRow("below it, trailing dot") << "dav.Example.org." << true;
        QTest::newRow("another domain") << "dav.hoster.net" << false;
        // The text does end in example.org, but not at a label boundary. A plain suffix comparison
        // would accept this foreign domain.
        QTest::newRow("a suffix only") << "badexample.org" << false;
    }

    void withinDomain()
    {
        QFETCH(QString, host);
        QFETCH(bool, within);
        QCOMPARE(isWithinDomain(host, QStringLiteral("example.org")), within);
    }
};

QTEST_GUILESS_MAIN(TestServiceDiscoveryParser)
#include "tst_servicediscoveryparser.moc"

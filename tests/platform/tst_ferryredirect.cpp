// The origin rule and the redirect step, without a socket.
#include <ferry.h>
#include <ferryredirect_p.h>

#include <QTest>

// Table-driven checks of isSameOrigin(), which compares two URLs, and nextHop(), which takes the
// state of a transfer plus one answer and says whether to stay, follow or refuse. Each _data()
// function fills the rows that the function it is named after fetches, so a new case is a new row,
// and its values must stand in the order of the addColumn() calls.
class TestFerryRedirect : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // An origin is scheme, host and port, with the default port filled in: 80 for http and 443 for
    // https. Path, query, fragment and user info play no part.
    void sameOrigin_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");

        QTest::newRow("other path") << "http://h.example/a"
                                    << "http://h.example/b?q#f" << true;
        QTest::newRow("scheme case") << "HTTP://h.example/"
                                     << "http://h.example/" << true;
        QTest::newRow("host case") << "https://H.Example/"
                                   << "https://h.example/" << true;
        QTest::newRow("explicit http port") << "http://h.example:80/"
                                            << "http://h.example/" << true;
        QTest::newRow("explicit https port") << "https://h.example:443/"
                                             << "https://h.example/" << true;
        // Port 443 is written on one side and implied on the other, so the ports are equal and
        // only the scheme tells the two apart.
        QTest::newRow("port 443 over http is not https") << "http://h.example:443/"
                                                         << "https://h.example/" << false;
        QTest::newRow("port 80 over https is not http") << "https://h.example:80/"
                                                        << "http://h.example/" << false;
        QTest::newRow("http and https") << "http://h.example/"
                                        << "https://h.example/" << false;
        QTest::newRow("other port") << "http://h.example:8080/"
                                    << "http://h.example:8081/" << false;
        QTest::newRow("other host") << "http://h.example/"
                                    << "http://evil.example/" << false;
        // A subdomain is a host of its own; a comparison by suffix would take the two for one.
        QTest::newRow("subdomain") << "http://h.example/"
                                   << "http://a.h.example/" << false;
        QTest::newRow("IPv6 literal, explicit default port") << "http://[::1]/"
                                                             << "http://[::1]:80/" << true;
        // Both spellings name the address ::1, so the way it is written must not decide.
        QTest::newRow("IPv6 literal spelled out") << "http://[0:0:0:0:0:0:0:1]:8008/"
                                                  << "http://[::1]:8008/" << true;
        QTest::newRow("IPv6 literal case") << "https://[FE80::A]/"
                                           << "https://[fe80::a]/" << true;
        QTest::newRow("other IPv6 literal") << "http://[::1]/"
                                            << "http://[::2]/" << false;
        QTest::newRow("IPv6 loopback is not IPv4 loopback") << "http://[::1]/"
                                                            << "http://127.0.0.1/" << false;
        QTest::newRow("user info does not count") << "http://joe:pw@h.example/"
                                                  << "http://h.example/" << true;
        QTest::newRow("other user") << "http://joe@h.example/"
                                    << "http://ann:x@h.example/" << true;
    }
    void sameOrigin()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(Ferry::isSameOrigin(QUrl(a), QUrl(b)), same);
        // The rule has to be symmetric, so each row is asked again with its URLs swapped.
        QCOMPARE(Ferry::isSameOrigin(QUrl(b), QUrl(a)), same);
    }

    // A row gives the state before the answer (current to kept), the answer (status and location),
    // the expected outcome, the next request (url to bodyDropped) and the error. Rows that stay or
    // refuse leave the next request blank.
    void nextHop_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("followed");
        QTest::addColumn<int>("maxRedirects");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("nextMethod");
        QTest::addColumn<bool>("keptAfter");
        QTest::addColumn<bool>("bodyDropped");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorText");

        // This URL has no user info; the u:pw in the expected URLs comes from the firstUrl that
        // nextHop() below puts into the state.
        const QString here = QStringLiteral("http://h.example/cal/x.ics");
        // Held as int because the columns are declared as int, and QTest checks the type of each
        // value streamed into a row.
        const int max = Ferry::MaxRedirects;
        const int stay = Ferry::RedirectHop::Stay;
        const int follow = Ferry::RedirectHop::Follow;
        const int refuse = Ferry::RedirectHop::Refuse;
        const QByteArray put("PUT");

        QTest::newRow("200 is no redirect")
                << here << put << 0 << max << true << 200 << QByteArray("/y") << stay << QString()
                << QByteArray() << false << false << 0 << QString();
        // 304 lies in the 3xx range but answers a conditional request, so the Location beside it
        // is ignored.
        QTest::newRow("304 is no redirect")
                << here << put << 0 << max << true << 304 << QByteArray("/y") << stay << QString()
                << QByteArray() << false << false << 0 << QString();
        // A Location of blanks counts as none: the answer is taken as it is, without an error.
        QTest::newRow("302 without Location")
                << here << put << 0 << max << true << 302 << QByteArray(" ") << stay << QString()
                << QByteArray() << false << false << 0 << QString();
        // y.ics replaces the last segment of /cal/x.ics, which gives /cal/y.ics.
        QTest::newRow("relative Location")
                << here << put << 0 << max << true << 302 << QByteArray("y.ics") << follow
                << "http://u:pw@h.example/cal/y.ics" << put << true << false << 0 << QString();
        // The leading slash replaces the whole path, the blanks around the value are trimmed, and
        // three hops already made are still within the limit.
        QTest::newRow("rooted Location")
                << here << put << 3 << max << true << 301 << QByteArray(" /new/x.ics ") << follow
                << "http://u:pw@h.example/new/x.ics" << put << true << false << 0 << QString();
        // The answer cannot choose the credentials: evil:x gives way to the u:pw of the first URL.
        QTest::newRow("user info and fragment of the Location are dropped")
                << here << put << 0 << max << true << 307
                << QByteArray("http://evil:x@h.example/a#part") << follow
                << "http://u:pw@h.example/a" << put << true << false << 0 << QString();
        // Port 80 is the default for http, so the credentials stay, but :80 remains in the URL as
        // the Location had it.
        QTest::newRow("explicit default port is the same origin")
                << here << put << 0 << max << true << 308 << QByteArray("http://h.example:80/a")
                << follow << "http://u:pw@h.example:80/a" << put << true << false << 0 << QString();
        QTest::newRow("other origin: no credentials")
                << here << put << 0 << max << true << 307 << QByteArray("http://other.example/a")
                << follow << "http://other.example/a" << put << false << false << 0 << QString();
        // Going from http to https is allowed, yet the new scheme makes it another origin, so u:pw
        // is left behind while the method and body go on.
        QTest::newRow("upgrade to https is another origin")
                << here << put << 0 << max << true << 301 << QByteArray("https://h.example/a")
                << follow << "https://h.example/a" << put << false << false << 0 << QString();
        // The credentials were dropped on an earlier hop, so kept comes in as false. The target
        // has the origin of firstUrl again, but the flag is not raised, and the URL stays without
        // u:pw.
        QTest::newRow("back at the origin, dropped credentials stay dropped")
                << "http://other.example/a" << put << 1 << max << false << 302
                << QByteArray("http://h.example/b") << follow << "http://h.example/b" << put
                << false << false << 0 << QString();
        // 303 points to a result to be fetched, so PUT becomes GET and its body is not sent along.
        QTest::newRow("303 turns PUT into GET")
                << here << put << 0 << max << true << 303 << QByteArray("/done") << follow
                << "http://u:pw@h.example/done" << QByteArray("GET") << true << true << 0
                << QString();
        // HEAD must not grow into a GET, which would transfer a body; there is none to drop
        // either.
        QTest::newRow("303 keeps HEAD")
                << here << QByteArray("HEAD") << 0 << max << true << 303 << QByteArray("/done")
                << follow << "http://u:pw@h.example/done" << QByteArray("HEAD") << true << false
                << 0 << QString();
        // Compare the PUT rows with 302 above, which keep method and body: here POST becomes GET
        // and loses its body.
        QTest::newRow("302 turns POST into GET")
                << here << QByteArray("POST") << 0 << max << true << 302 << QByteArray("/b")
                << follow << "http://u:pw@h.example/b" << QByteArray("GET") << true << true << 0
                << QString();
        // 307 repeats the request as it was, where the 302 in the row before made it a GET.
        QTest::newRow("307 keeps POST") << here << QByteArray("POST") << 0 << max << true << 307
                                        << QByteArray("/b") << follow << "http://u:pw@h.example/b"
                                        << QByteArray("POST") << true << false << 0 << QString();
        // The error text carries the detail for the message: the refused target here, the bare
        // scheme in the ftp row, and the first URL where the limit is exceeded.
        QTest::newRow("https to http is refused")
                << "https://h.example/a" << put << 0 << max << true << 302
                << QByteArray("http://h.example/b") << refuse << QString() << QByteArray() << false
                << false << int(Ferry::InsecureRedirect) << "http://h.example/b";
        QTest::newRow("only to http(s)")
                << here << put << 0 << max << true << 302 << QByteArray("ftp://h.example/b")
                << refuse << QString() << QByteArray() << false << false
                << int(Ferry::UnsupportedProtocol) << "ftp";
        // followed counts the hops already made, so max - 1 lets one more through and max, in the
        // next row, refuses it.
        QTest::newRow("last hop within the limit")
                << here << put << max - 1 << max << true << 302 << QByteArray("/b") << follow
                << "http://u:pw@h.example/b" << put << true << false << 0 << QString();
        QTest::newRow("one hop too many names the first URL without credentials")
                << here << put << max << max << true << 302 << QByteArray("/b") << refuse
                << QString() << QByteArray() << false << false << int(Ferry::TooManyRedirects)
                << "http://h.example/start";
        // The limit is read from the state: with five hops made and a limit of 5, the next one is
        // refused.
        QTest::newRow("a caller's own limit")
                << here << put << 5 << 5 << true << 302 << QByteArray("/b") << refuse << QString()
                << QByteArray() << false << false << int(Ferry::TooManyRedirects)
                << "http://h.example/start";
        // This hop breaks two rules, https to http and the limit. TooManyRedirects has to win, so
        // the order of the checks matters.
        QTest::newRow("the limit comes before the policy")
                << "https://h.example/a" << put << max << max << true << 302
                << QByteArray("http://h.example/b") << refuse << QString() << QByteArray() << false
                << false << int(Ferry::TooManyRedirects) << "http://h.example/start";
    }
    void nextHop()
    {
        QFETCH(QString, current);
        QFETCH(QByteArray, method);
        QFETCH(int, followed);
        QFETCH(int, maxRedirects);
        QFETCH(bool, kept);
        QFETCH(int, status);
        QFETCH(QByteArray, location);

        Ferry::RedirectState state;
        // The same for all rows: it supplies the credentials u:pw and the URL named when there are
        // too many redirects.
        state.firstUrl = QUrl(QStringLiteral("http://u:pw@h.example/start"));
        state.currentUrl = QUrl(current);
        state.method = method;
        state.followed = followed;
        state.maxRedirects = maxRedirects;
        state.credentialsKept = kept;
        const Ferry::RedirectHop hop = Ferry::nextHop(state, status, location);

        // QTEST compares with the column of that name in the current row, so the expected values
        // need no QFETCH.
        QTEST(int(hop.outcome), "outcome");
        QTEST(hop.error, "error");
        QTEST(hop.errorText, "errorText");
        // Only a followed hop leads to another request; for the other outcomes the remaining
        // columns are not compared.
        if (hop.outcome != Ferry::RedirectHop::Follow)
            return;
        QTEST(hop.url.toString(QUrl::FullyEncoded), "url");
        QTEST(hop.method, "nextMethod");
        QTEST(hop.credentialsKept, "keptAfter");
        QTEST(hop.bodyDropped, "bodyDropped");
        // The policy that callers following redirects themselves use says the same.
        QCOMPARE(Ferry::redirectRefusal(state.currentUrl, hop.url, followed, maxRedirects), 0);
    }
};

QTEST_GUILESS_MAIN(TestFerryRedirect)
#include "tst_ferryredirect.moc"

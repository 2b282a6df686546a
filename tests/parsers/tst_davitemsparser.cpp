// The streaming readers of listing, multiget and sync-collection answers, on plain bytes.
#include "davanswers.h"
#include "daverrorparser_p.h"
#include "davnamespaces_p.h"
#include "itemslistingparser_p.h"
#include "multigetparser_p.h"
#include "synccollectionparser_p.h"

#include <QTest>

using namespace Ostrel;

using DavAnswers::multistatus;

namespace {

// Listing and ListingWithData both drive ItemsListingReader and differ only in the data element
// name that readAll() passes. The value travels through the test table as an int and is cast back
// in the test functions.
enum ReaderKind { Listing, ListingWithData, Multiget, Sync };

// The user info matters: the expected ids are free of it, while the resolved URLs must still carry
// it. The trailing slash matters too, as a relative href such as "a b.ics" resolves below /col/
// only because of it.
const QUrl requestUrl(QStringLiteral("https://alice:pw@dav.example/col/"));
const QString origin = QStringLiteral("https://dav.example");
const QString eventType = QStringLiteral("application/x-vnd.varnel.calendar.event");
const QString calendarData = QStringLiteral("calendar-data");

ItemUrlResolver resolver()
{
    return ItemUrlResolver(requestUrl, DavUrl(requestUrl, CalDav));
}

// Puts the prop before the status, so a row that needs the other order writes its XML by hand. The
// arguments go in as raw XML, and the prefixes d and c have to be declared by the root around it.
QByteArray propstat(const QByteArray &props, const QByteArray &status = "HTTP/1.1 200 OK")
{
    return "<d:propstat><d:prop>" + props + "</d:prop><d:status>" + status
            + "</d:status></d:propstat>";
}

// The href is inserted unescaped, which lets rows pass CDATA sections or surrounding white space.
// `inner` may be propstats, a bare status, or nothing.
QByteArray response(const QByteArray &href, const QByteArray &inner)
{
    return "<d:response><d:href>" + href + "</d:href>" + inner + "</d:response>";
}

// Writes the data element even for empty data, so a row that wants the element missing must build
// its prop itself. An ampersand in the data must arrive as &amp;.
QByteArray etagAndData(const QByteArray &etag, const QByteArray &data)
{
    return "<d:getetag>" + etag + "</d:getetag><c:calendar-data>" + data + "</c:calendar-data>";
}

QString stateName(AnswerReadState state)
{
    // There is no default case, so a compiler that checks enum switches can point out a state that
    // has no name here. The empty string after the switch is only reached by a value outside the
    // listed ones.
    switch (state) {
    case AnswerReadState::Reading:
        return QStringLiteral("reading");
    case AnswerReadState::Complete:
        return QStringLiteral("complete");
    case AnswerReadState::NotXml:
        return QStringLiteral("not XML");
    case AnswerReadState::NotMultistatus:
        return QStringLiteral("not multistatus");
    case AnswerReadState::BrokenOff:
        return QStringLiteral("broken off");
    case AnswerReadState::TooDeep:
        return QStringLiteral("too deep");
    case AnswerReadState::Refused:
        return QStringLiteral("refused");
    case AnswerReadState::TooLarge:
        return QStringLiteral("too large");
    }
    return QString();
}

QString shortId(QString id)
{
    return id.startsWith(origin) ? id.mid(origin.size()) : id;
}

QString shown(const QByteArray &data)
{
    // Data above 80 bytes is reduced to its size and first 16 bytes, which keeps the expected
    // values of the huge rows short. The size is counted before line ends are spelled out, so it
    // is the true length. Visible \r and \n let a row tell CR LF from a bare LF.
    QByteArray text =
            data.size() > 80 ? QByteArray::number(data.size()) + " bytes: " + data.left(16) : data;
    return QString::fromUtf8(text.replace('\r', "\\r").replace('\n', "\\n"));
}

// Everything a reader tells, one line a value, after feeding it `chunks` and taking its values
// after each chunk as a job would.
QStringList readAll(ReaderKind kind, const QList<QByteArray> &chunks)
{
    const QString data = kind == Listing ? QString() : calendarData;
    // All three readers are built for each call, but only the one for `kind` is fed. The others
    // stay empty, so the code below can ask `sync` for removed ids, token and truncation whatever
    // the kind is.
    ItemsListingReader listing(resolver(), eventType, caldavNamespace, data);
    MultigetReader multiget(resolver(), caldavNamespace, data);
    SyncCollectionReader sync(resolver(), eventType, caldavNamespace, data);
    // The casts give the branches of the conditional a common type, as two different derived
    // classes would not convert to each other. `reader` refers to the same object that take()
    // drains through its own type.
    MultistatusReader &reader = kind == Multiget ? static_cast<MultistatusReader &>(multiget)
            : kind == Sync                       ? static_cast<MultistatusReader &>(sync)
                                                 : listing;
    QStringList lines;
    // Drains items, then unreadable ids, then removed ids. With several chunks these groups follow
    // the document's order instead, so a row gives the same lines for every split only if its
    // answer has the items before the unreadable or removed entries.
    const auto take = [&] {
        const QList<ListedItem> items = kind == Multiget ? multiget.takeItems()
                : kind == Sync                           ? sync.takeChangedItems()
                                                         : listing.takeItems();
        for (const ListedItem &entry : items) {
            // The two-argument arg() fills both places in one pass, so a percent sequence inside
            // an id is not taken for a placeholder. An item without an etag gives a line that ends
            // in a space.
            QString line =
                    QStringLiteral("item %1 %2").arg(shortId(entry.remoteId), entry.item.etag());
            // Tests for null, not for empty: data that is empty but not null would add a trailing
            // space and so differ from an item without data.
            if (!entry.item.data().isNull())
                line += QLatin1Char(' ') + shown(entry.item.data());
            // Adds text only on a mismatch, so each expected item line also checks that the item's
            // URL, as displayed, equals its remote id.
            if (entry.item.url().toDisplayString() != entry.remoteId)
                line += QStringLiteral(" (URL differs)");
            lines << line;
        }
        // For Multiget this asks the unfed listing reader, which has nothing to report.
        const QStringList unreadable =
                kind == Sync ? sync.takeUnreadableIds() : listing.takeUnreadableIds();
        for (const QString &id : unreadable)
            lines << QStringLiteral("unreadable ") + shortId(id);
        for (const QString &id : sync.takeRemovedIds())
            lines << QStringLiteral("removed ") + shortId(id);
    };
    for (const QByteArray &chunk : chunks) {
        reader.addData(chunk);
        take();
    }
    // Without finish() the reader could not tell an answer that stopped early from one whose next
    // chunk is still to come. The take() after it collects whatever becomes available only at the
    // end.
    reader.finish();
    take();
    if (!sync.syncToken().isEmpty())
        lines << QStringLiteral("token ") + sync.syncToken();
    if (sync.isTruncated())
        lines << QStringLiteral("truncated");
    // The state comes last, after everything that was read, so a row shows both how reading ended
    // and which values survived an error.
    lines << stateName(reader.state());
    return lines;
}

// Decodes UTF-8, so rows can write non-ASCII characters as byte escapes.
QStringList lines(std::initializer_list<QByteArray> texts)
{
    QStringList out;
    for (const QByteArray &text : texts)
        out << QString::fromUtf8(text);
    return out;
}

// Wraps `inner` in `depth` pairs: depth 2 with <x>, </x> and t gives <x><x>t</x></x>. With an
// empty `close` and `inner` it simply repeats `open`. Reserving the full size first avoids
// regrowing the buffer over 100,000 appends.
QByteArray nested(int depth, const QByteArray &open, const QByteArray &close,
                  const QByteArray &inner)
{
    QByteArray out;
    out.reserve(depth * (open.size() + close.size()) + inner.size());
    for (int i = 0; i < depth; ++i)
        out += open;
    out += inner;
    for (int i = 0; i < depth; ++i)
        out += close;
    return out;
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name with _data first to
// fill its table. The reader rows serve two tests, once fed whole and once cut into chunks, so a
// new row in readers_data() is checked both ways.
class TestDavItemsParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readers_data();
    void readers();
    void anySplitGivesTheSameValues_data() { readers_data(); }
    void anySplitGivesTheSameValues();
    void oneShotFunctions();
    void rawHrefs_data();
    void rawHrefs();
    void errorConditions_data();
    void errorConditions();
};

void TestDavItemsParser::readers_data()
{
    // The column types must match the QFETCH types exactly, hence int for the kind. `expected`
    // holds the lines of readAll() in their order, ending with the state.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("expected");

    const QByteArray item = response("/col/a.ics", propstat("<d:getetag>\"1\"</d:getetag>"));
    // Its href is the request URL itself, so it stands for the collection being listed, not for a
    // member.
    const QByteArray collection =
            response("/col/", propstat("<d:resourcetype><d:collection/></d:resourcetype>"));
    // The literal is split after \x9c because the b of "bung" is a hex digit and would otherwise
    // be read as part of the escape.
    const QByteArray crlfData = "BEGIN:VCALENDAR\nSUMMARY:\xc3\x9c"
                                "bung &amp; Tee\nEND:VCALENDAR\n";
    // What shown() prints for crlfData once the reader has decoded &amp; and turned each LF into
    // CR LF. The real data is 54 bytes, under the limit of 80, so it is printed in full.
    const QByteArray crlfBytes = "BEGIN:VCALENDAR\\r\\nSUMMARY:\xc3\x9c"
                                 "bung & Tee\\r\\nEND:VCALENDAR\\r\\n";

    QTest::newRow("listing: prefixes, the collection itself skipped")
            << int(Listing) << multistatus(collection + item)
            << lines({"item /col/a.ics \"1\"", "complete"});
    // With the status ahead of the prop, neither order of the two may be assumed. The etag is half
    // CDATA and half text: "x and 1" must join to "x1".
    QTest::newRow("listing: default namespace, status before prop, CDATA in href and etag")
            << int(Listing)
            << QByteArray("<multistatus xmlns=\"DAV:\"><response><href><![CDATA[/col/b.ics]]>"
                          "</href><propstat><status>HTTP/1.1 200 OK</status><prop><getetag>"
                          "<![CDATA[\"x]]>1\"</getetag></prop></propstat></response>"
                          "</multistatus>")
            << lines({"item /col/b.ics \"x1\"", "complete"});
    // Three cases in one answer. a.ics has etags 1, 2 and 3, where 2 belongs to a 404, so 3 wins.
    // b.ics has only a failed propstat and is reported as unreadable. c.ics has a status but no
    // propstat and yields nothing at all.
    QTest::newRow("listing: last successful propstat; failed only is unreadable")
            << int(Listing)
            << multistatus(response("/col/a.ics",
                                    propstat("<d:getetag>\"1\"</d:getetag>")
                                            + propstat("<d:getetag>\"2\"</d:getetag>",
                                                       "HTTP/1.1 404 Not Found")
                                            + propstat("<d:getetag>\"3\"</d:getetag>"))
                           + response("/col/b.ics", propstat("", "HTTP/1.1 403 Forbidden"))
                           + response("/col/c.ics", "<d:status>HTTP/1.1 404</d:status>"))
            << lines({"item /col/a.ics \"3\"", "unreadable /col/b.ics", "complete"});
    // The propstat inside d:x is not a direct child of the response, and the getetag of urn:x is
    // not the DAV: one, so the etag stays empty. The collection element of urn:x does not make
    // this a collection either, so the item is kept.
    QTest::newRow("listing: direct children by exact namespace only")
            << int(Listing)
            << multistatus(response(
                       "/col/a.ics",
                       "<d:x>" + propstat("<d:getetag>\"deep\"</d:getetag>") + "</d:x>"
                               + propstat("<x:getetag xmlns:x=\"urn:x\">\"other\"</x:getetag>"
                                          "<d:resourcetype><x:collection xmlns:x=\"urn:x\"/>"
                                          "</d:resourcetype>")))
            << lines({"item /col/a.ics ", "complete"});
    // An href holding only a space counts the same as a missing one. Neither response is listed as
    // unreadable, since there is no id to name it by.
    QTest::newRow("listing: a response without href is no item")
            << int(Listing)
            << multistatus(item + "<d:response>" + propstat("<d:getetag>\"2\"</d:getetag>")
                           + "</d:response>" + response(" ", propstat("")))
            << lines({"item /col/a.ics \"1\"", "complete"});
    QTest::newRow("listing: HTML page")
            << int(Listing) << QByteArray("<html><body>Maintenance</body></html>")
            << lines({"not multistatus"});
    QTest::newRow("listing: multistatus of another namespace")
            << int(Listing) << QByteArray("<m:multistatus xmlns:m=\"urn:x\"/>")
            << lines({"not multistatus"});
    QTest::newRow("listing: garbage")
            << int(Listing) << QByteArray("not <xml") << lines({"not XML"});
    QTest::newRow("listing: empty") << int(Listing) << QByteArray() << lines({"not XML"});
    // The cut has to end inside the second response, which is 52 bytes long, and leave the first
    // one whole.
    QTest::newRow("listing: broken off, the whole responses stay")
            << int(Listing) << multistatus(item + response("/col/b.ics", "")).chopped(40)
            << lines({"item /col/a.ics \"1\"", "broken off"});
    // A second root element turns an answer that was already complete into one that is not XML.
    // Items handed out before that stay valid.
    QTest::newRow("listing: garbage after the document")
            << int(Listing) << multistatus(item) + "<d:response/>"
            << lines({"item /col/a.ics \"1\"", "not XML"});
    // Found by tests/fuzz: bad UTF-8 was reported ahead of the responses before it when the
    // answer came whole, and missed when the bad byte began the next chunk.
    QTest::newRow("listing: a byte that is no UTF-8 after a whole response")
            << int(Listing)
            << multistatus(item
                           + response("/col/b.ics", propstat("<d:getetag>\"\xfd\"</d:getetag>")))
            << lines({"item /col/a.ics \"1\"", "not XML"});
    // \xd2 opens a two-byte character and \xcf cannot continue it. The bad byte comes before the
    // cut, so the state is "not XML" and not "broken off". The literal is split so that B is not
    // read as part of the escape.
    QTest::newRow("multiget: a two-byte character with a bad second byte, then broken off")
            << int(Multiget)
            << multistatus(response("/col/a.ics",
                                    propstat(etagAndData("\"1\"",
                                                         "A\xd2\xcf"
                                                         "B"))))
                       .chopped(30)
            << lines({"not XML"});
    // The token is kept even though the answer fails after it, so a caller has to look at the
    // state before relying on a token.
    QTest::newRow("sync: the token before a bad byte")
            << int(Sync)
            << QByteArray("<multistatus xmlns=\"DAV:\"><sync-token>t7</sync-token><response>"
                          "<href>/col/a.ics</href><propstat><prop><getetag>\"\xc7\"</getetag>"
                          "</prop><status>HTTP/1.1 200 OK</status></propstat></response>"
                          "</multistatus>")
            << lines({"token t7", "not XML"});
    // \xe4 is no valid UTF-8 here but is a correct ä in the declared encoding, so the check for
    // bad UTF-8 must not apply. The expected id holds the same letter as UTF-8.
    QTest::newRow("listing: another encoding named in the declaration is QXmlStreamReader's")
            << int(Listing)
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><multistatus "
                          "xmlns=\"DAV:\"><response><href>/col/\xe4.ics</href><propstat><prop>"
                          "<getetag>\"1\"</getetag></prop><status>HTTP/1.1 200 OK</status>"
                          "</propstat></response></multistatus>")
            << lines({"item /col/\xc3\xa4.ics \"1\"", "complete"});
    QTest::newRow("listing: an encoding QXmlStreamReader does not know is read as UTF-8")
            << int(Listing)
            << QByteArray("<?xml version='1.0' encoding='ut-f-8'?><multistatus xmlns=\"DAV:\">"
                          "<response><href>/col/a.ics</href><propstat><prop><getetag>\"1\""
                          "</getetag></prop><status>HTTP/1.1 200 OK</status></propstat>"
                          "</response><response><href>/col/\xfe.ics</href></response>"
                          "</multistatus>")
            << lines({"item /col/a.ics \"1\"", "not XML"});
    // If the instruction were taken for a declaration, \xf4 would be a legal Latin-1 letter. Read
    // as UTF-8 it is an error, and only the token before it survives.
    QTest::newRow("sync: a processing instruction <?xml2 ...?> is no declaration")
            << int(Sync)
            << QByteArray("<?xml2 encoding='latin1'?><multistatus xmlns=\"DAV:\"><sync-token>t7"
                          "</sync-token><response><href>/col/\xf4.ics</href></response>"
                          "</multistatus>")
            << lines({"token t7", "not XML"});
    // The second item has no data and is still listed, unlike in a multiget, where such a response
    // is dropped.
    QTest::newRow("listing with data: pieces, CR LF; a failed propstat's data is not taken")
            << int(ListingWithData)
            << multistatus(response("/col/a.ics",
                                    propstat(etagAndData("\"1\"", crlfData))
                                            + propstat(etagAndData("\"2\"", "gone"),
                                                       "HTTP/1.1 404 Not Found"))
                           + item)
            << lines({"item /col/a.ics \"1\" " + crlfBytes, "item /col/a.ics \"1\"", "complete"});

    // The <b> inside CDATA is text, not an element. The pieces "A\n", "<b>\n", "x" and "y\n" are
    // joined across the comment, and each LF then becomes CR LF.
    QTest::newRow("multiget: text, CDATA and comments in pieces, CR LF restored")
            << int(Multiget)
            << multistatus(response(
                       "/col/a.ics",
                       propstat(etagAndData("\"1\"", "A\n<![CDATA[<b>\n]]>x<!-- c -->y\n"))))
            << lines({"item /col/a.ics \"1\" A\\r\\n<b>\\r\\nxy\\r\\n", "complete"});
    QTest::newRow("multiget: CDATA href and etag")
            << int(Multiget)
            << multistatus(response("<![CDATA[/col/a b.ics]]>",
                                    propstat("<d:getetag><![CDATA[\"1\"]]></d:getetag>"
                                             "<c:calendar-data>A</c:calendar-data>")))
            << lines({"item /col/a b.ics \"1\" A", "complete"});
    // The character reference yields a real CR, which shows that the line ends were not lost on
    // the way. Restoring is then off for the whole value, so the bare LF after B stays bare.
    QTest::newRow("multiget: a CR sent as &#13; keeps the data as it came")
            << int(Multiget)
            << multistatus(response("/col/a.ics", propstat(etagAndData("\"1\"", "A&#13;\nB\nC"))))
            << lines({"item /col/a.ics \"1\" A\\r\\nB\\nC", "complete"});
    // Only d.ics survives. The first propstat of a.ics failed and its good second one is not
    // consulted, where a listing would take the last successful one. b.ics has empty data and
    // c.ics has none.
    QTest::newRow("multiget: first propstat only; empty or missing data dropped")
            << int(Multiget)
            << multistatus(response("/col/a.ics",
                                    propstat("", "HTTP/1.1 404 Not Found")
                                            + propstat(etagAndData("\"1\"", "A")))
                           + response("/col/b.ics", propstat(etagAndData("\"1\"", "")))
                           + response("/col/c.ics", propstat("<d:getetag>\"1\"</d:getetag>"))
                           + response("/col/d.ics", propstat(etagAndData("\"d\"", crlfData))))
            << lines({"item /col/d.ics \"d\" " + crlfBytes, "complete"});
    // The second response is not closed, so its item is not handed out, although its etag has
    // already been read.
    QTest::newRow("multiget: broken off inside the data")
            << int(Multiget)
            << multistatus(response("/col/a.ics", propstat(etagAndData("\"1\"", "A")))
                           + response("/col/b.ics", propstat(etagAndData("\"2\"", "BBBB"))))
                       .chopped(70)
            << lines({"item /col/a.ics \"1\" A", "broken off"});

    // The 507 on the request URL marks the answer as truncated and makes no item. The 404 means
    // removed, and the subcollection is skipped. The first token is trimmed and joined from CDATA
    // and text, and the later "second" does not replace it.
    QTest::newRow("sync: changed with data, removed, token first, 507 for the request URL")
            << int(Sync)
            << QByteArray("<multistatus xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
                          "<sync-token>\n  <![CDATA[http://radicale.org/ns/sync/]]>7\n"
                          "</sync-token>"
                          "<response><href>/col/</href><status>HTTP/1.1 507 Insufficient "
                          "Storage</status></response>"
                          "<response><href>/col/a.ics</href><propstat><prop><getetag>\"1\""
                          "</getetag><C:calendar-data>X\nY</C:calendar-data></prop><status>"
                          "HTTP/1.1 200 OK</status></propstat></response>"
                          "<response><href>/col/gone.ics</href><status>HTTP/1.1 404 Not Found"
                          "</status></response>"
                          "<response><href>/col/sub/</href><propstat><prop><resourcetype>"
                          "<collection/></resourcetype></prop><status>HTTP/1.1 200 OK</status>"
                          "</propstat></response>"
                          "<sync-token>second</sync-token></multistatus>")
            << lines({"item /col/a.ics \"1\" X\\r\\nY", "removed /col/gone.ics",
                      "token http://radicale.org/ns/sync/7", "truncated", "complete"});
    // White space around the CDATA section must be trimmed off, or the hrefs would resolve to
    // other ids.
    QTest::newRow("sync: CDATA hrefs of a changed and a removed item, white space around")
            << int(Sync)
            << multistatus(response("\n <![CDATA[/col/a.ics]]>\n",
                                    propstat("<d:getetag>\"1\"</d:getetag>"))
                           + "<d:response><d:href><![CDATA[/col/gone.ics]]></d:href><d:status>"
                             "HTTP/1.1 404 Not Found</d:status></d:response>"
                           + "<d:sync-token><![CDATA[t3]]></d:sync-token>")
            << lines({"item /col/a.ics \"1\"", "removed /col/gone.ics", "token t3", "complete"});
    // /col is recognised as the request URL /col/, so its etag makes no item. The 507 on x.ics
    // gives neither a truncated mark nor a removed id.
    QTest::newRow("sync: the request URL without slash, token last; 507 elsewhere is no mark")
            << int(Sync)
            << multistatus(response("/col", propstat("<d:getetag>\"c\"</d:getetag>"))
                           + response("/col/x.ics", "<d:status>HTTP/1.1 507</d:status>")
                           + response("/col/a.ics", propstat("<d:getetag>\"1\"</d:getetag>"))
                           + "<d:sync-token>t2</d:sync-token>")
            << lines({"item /col/a.ics \"1\"", "token t2", "complete"});

    // Hostile nesting, 100,000 levels: passed over in one pass.
    const int deep = 100000;
    // The 100,000 levels lie within maxStreamedDepth, as the answer must end as complete. The
    // inner getetag sits below nested prop elements, so it is not a direct child of the propstat's
    // prop and must not replace "1".
    QTest::newRow("listing: deep unknown subtrees in the multistatus and the prop")
            << int(Listing)
            << multistatus(nested(deep, "<x>", "</x>", "t")
                           + response("/col/a.ics",
                                      propstat(nested(deep, "<d:prop>", "</d:prop>",
                                                      "<d:getetag>\"no\"</d:getetag>")
                                               + "<d:getetag>\"1\"</d:getetag>")))
            << lines({"item /col/a.ics \"1\"", "complete"});
    // Text is taken only from the data element's own level: A and B are joined, while the z at the
    // bottom is left out.
    QTest::newRow("multiget: deep elements inside the data hold none of it")
            << int(Multiget)
            << multistatus(
                       response("/col/a.ics",
                                propstat(etagAndData(
                                        "\"1\"", "A" + nested(deep, "<i>", "</i>", "z") + "B"))))
            << lines({"item /col/a.ics \"1\" AB", "complete"});
    // Each repetition adds "ab" from CDATA and "x" from text, so 100,000 of them make 300,000
    // bytes, and shown() prints the size with the first 16.
    QTest::newRow("multiget: data in 100,000 pieces")
            << int(Multiget)
            << multistatus(response(
                       "/col/a.ics",
                       propstat(etagAndData("\"1\"", nested(deep, "<![CDATA[ab]]>x", "", "")))))
            << lines({"item /col/a.ics \"1\" 300000 bytes: abxabxabxabxabxa", "complete"});

    // What no DAV answer holds, refused before it costs: the items before it stay.
    const QByteArray first = response("/col/a.ics", propstat("<d:getetag>\"1\"</d:getetag>"));
    // The root element is a level of its own, so maxStreamedDepth further elements inside it go
    // past the limit.
    QTest::newRow("listing: nested deeper than any answer")
            << int(Listing) << multistatus(first + nested(maxStreamedDepth, "<x>", "</x>", "t"))
            << lines({"item /col/a.ics \"1\"", "too deep"});
    // The document type stands before the root element, so reading stops before `first` is reached
    // and no item is listed.
    QTest::newRow("sync: entity declarations")
            << int(Sync)
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE d:multistatus [<!ENTITY a \"b\">]>")
                    + multistatus(first)
            << lines({"refused"});
    // The "/col/" in front of maxAnswerValueLength letters puts the href five characters over the
    // limit.
    QTest::newRow("listing: an href beyond its limit")
            << int(Listing)
            << multistatus(first
                           + response("/col/" + QByteArray(maxAnswerValueLength, 'h'),
                                      propstat("<d:getetag>\"2\"</d:getetag>")))
            << lines({"item /col/a.ics \"1\"", "too large"});
    // One byte over the limit is enough. The item before it was complete and is still handed out.
    QTest::newRow("multiget: data beyond its limit")
            << int(Multiget)
            << multistatus(response("/col/a.ics", propstat(etagAndData("\"1\"", "x")))
                           + response("/col/b.ics",
                                      propstat(etagAndData("\"2\"",
                                                           QByteArray(maxItemDataSize + 1, 'd')))))
            << lines({"item /col/a.ics \"1\" x", "too large"});
}

void TestDavItemsParser::readers()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, expected);
    QCOMPARE(readAll(ReaderKind(kind), {body}), expected);
}

void TestDavItemsParser::anySplitGivesTheSameValues()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, expected);

    // Every split point of the small answers, a few of the large ones.
    const qsizetype step = body.size() > 4096 ? body.size() / 7 : 1;
    // Both parts are non-empty at every split. The step is 1 up to 4096 bytes; a body of 8,400
    // bytes has a step of 1,200 and is cut at 1, 1201 and so on to 7201.
    for (qsizetype at = 1; at < body.size(); at += step) {
        const QStringList got = readAll(ReaderKind(kind), {body.left(at), body.mid(at)});
        // Fails by hand instead of with QCOMPARE so that the message names the split position and
        // shows all the lines read.
        if (got != expected)
            QFAIL(qPrintable(QStringLiteral("split at %1: %2")
                                     .arg(at)
                                     .arg(got.join(QStringLiteral(" | ")))));
    }
    // One byte per chunk cuts every tag, entity and multi-byte character at each possible place at
    // once. An empty body gives no chunks at all, so finish() alone must lead to "not XML". Large
    // bodies are left out because readAll() drains the reader after each chunk.
    if (body.size() <= 4096) {
        QList<QByteArray> bytes;
        for (qsizetype i = 0; i < body.size(); ++i)
            bytes << body.mid(i, 1);
        QCOMPARE(readAll(ReaderKind(kind), bytes), expected);
    }
}

void TestDavItemsParser::oneShotFunctions()
{
    // a.ics appears twice with different etags to show how each function treats duplicates, and
    // b.ics is forbidden.
    const QByteArray body =
            multistatus(response("/col/a.ics", propstat(etagAndData("\"a1\"", "A")))
                        + response("/col/b.ics", propstat("", "HTTP/1.1 403 Forbidden"))
                        + response("/col/a.ics", propstat(etagAndData("\"a2\"", "A2"))));

    // The list starts with an entry to show that parsing appends. The size of 3 below is this
    // entry plus both responses for a.ics, as a listing does not merge duplicates.
    QList<ListedItem> items{{QStringLiteral("earlier"), DavItem()}};
    QStringList unreadable;
    QVERIFY(parseItemsListing(body, resolver(), eventType, &items, &unreadable));
    QCOMPARE(items.size(), 3);
    QCOMPARE(items.at(1).item.contentType(), eventType);
    // The item's URL keeps the user name and password of the request, whereas the ids are free of
    // them.
    QCOMPARE(items.at(1).item.url().url(),
             QUrl(QStringLiteral("https://alice:pw@dav.example/col/a.ics")));
    // This function is given no data element name, so the data in the answer is passed over.
    QVERIFY(items.at(1).item.data().isEmpty());
    QCOMPARE(unreadable, QStringList{origin + QStringLiteral("/col/b.ics")});
    // Cutting only the last three bytes leaves every response whole, yet the result must be false:
    // a caller may not take such a listing for the full collection.
    QVERIFY(!parseItemsListing(body.chopped(3), resolver(), eventType, &items));

    QMap<QString, DavItem> fetched;
    // The map is keyed by remote id, so the second a.ics replaces the first and "a2" remains. The
    // forbidden b.ics is missing from it without making the call fail.
    QVERIFY(parseMultigetAnswer(body, resolver(), caldavNamespace, calendarData, &fetched));
    QCOMPARE(fetched.keys(), QStringList{origin + QStringLiteral("/col/a.ics")});
    QCOMPARE(fetched.first().etag(), QStringLiteral("\"a2\""));
    QCOMPARE(fetched.first().data(), QByteArray("A2"));
    // The multiget call takes no content type, so a caller that needs one has to set it itself.
    QVERIFY(fetched.first().contentType().isEmpty());
}

void TestDavItemsParser::rawHrefs_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("encoded");
    QTest::addColumn<QString>("remoteId");

    // Parsed tolerantly, an href that a server left raw (spaces, non-ASCII) names the same
    // item as its encoded form.
    QTest::newRow("space") << QStringLiteral("/col/team meeting 7.ics")
                           << QStringLiteral("/col/team%20meeting%207.ics")
                           << QStringLiteral("https://dav.example/col/team meeting 7.ics");
    QTest::newRow("non-ASCII") << QStringLiteral("/col/Übung ä.ics")
                               << QStringLiteral("/col/%C3%9Cbung%20%C3%A4.ics")
                               << QStringLiteral("https://dav.example/col/Übung ä.ics");
    // The href has no user info, but rawHrefs() still expects the resolved URL to carry the user
    // name, which comes from the request URL.
    QTest::newRow("full URL") << QStringLiteral("https://dav.example/col/a b.ics")
                              << QStringLiteral("https://dav.example/col/a%20b.ics")
                              << QStringLiteral("https://dav.example/col/a b.ics");
    QTest::newRow("relative") << QStringLiteral("a b.ics") << QStringLiteral("a%20b.ics")
                              << QStringLiteral("https://dav.example/col/a b.ics");
    // Characters a path may hold raw stay as the server spells them: the ids that callers
    // have stored for such items must not change.
    QTest::newRow("@ as sent") << QStringLiteral("/col/a@b.ics") << QStringLiteral("/col/a@b.ics")
                               << QStringLiteral("https://dav.example/col/a@b.ics");
    // Expects another id than the row before, although %40 is the encoded @. Normalising one
    // spelling into the other would change the ids.
    QTest::newRow("%40 as sent") << QStringLiteral("/col/a%40b.ics")
                                 << QStringLiteral("/col/a%40b.ics")
                                 << QStringLiteral("https://dav.example/col/a%40b.ics");
}

void TestDavItemsParser::rawHrefs()
{
    QFETCH(QString, raw);
    QFETCH(QString, encoded);
    QFETCH(QString, remoteId);
    QString rawId;
    QString encodedId;
    // resolve() gives back the URL and writes the id through the pointer, so one call yields both
    // values to compare.
    const DavUrl rawUrl = resolver().resolve(raw, &rawId);
    const DavUrl encodedUrl = resolver().resolve(encoded, &encodedId);
    QCOMPARE(rawId, remoteId);
    QCOMPARE(encodedId, remoteId);
    // Compared fully encoded, so that a space and %20 count as the same character in the URLs.
    QCOMPARE(rawUrl.url().toString(QUrl::FullyEncoded),
             encodedUrl.url().toString(QUrl::FullyEncoded));
    QCOMPARE(rawUrl.url().userName(), QStringLiteral("alice"));
}

void TestDavItemsParser::errorConditions_data()
{
    // `conditions` holds the names in document order: bare for elements in the DAV: namespace, and
    // as {namespace}name for others.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("conditions");

    QTest::newRow("default namespace (Radicale)")
            << QByteArray("<?xml version='1.0' encoding='utf-8'?>\n"
                          "<error xmlns=\"DAV:\"><valid-sync-token /></error>")
            << lines({"valid-sync-token"});
    // Only direct children of the error element count, so the x below supported-report and the
    // loose text do not appear.
    QTest::newRow("prefixes, another namespace, content below a condition")
            << QByteArray("<D:error xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
                          "<C:supported-calendar-data/><D:supported-report><D:x/>"
                          "</D:supported-report>text</D:error>")
            << lines({"{urn:ietf:params:xml:ns:caldav}supported-calendar-data",
                      "supported-report"});
    QTest::newRow("another document") << QByteArray("<html><error/></html>") << QStringList();
    // The condition is complete before the break, but the list must still be empty: nothing is
    // reported from a document that does not end properly.
    QTest::newRow("broken off") << QByteArray("<error xmlns=\"DAV:\"><valid-sync-token/>")
                                << QStringList();
    QTest::newRow("empty") << QByteArray() << QStringList();
}

void TestDavItemsParser::errorConditions()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, conditions);
    QCOMPARE(davErrorConditions(body), conditions);
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestDavItemsParser)
#include "tst_davitemsparser.moc"

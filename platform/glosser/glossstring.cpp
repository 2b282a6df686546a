#include "glossstring.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMutex>

#include <libintl.h>

class GlossStringPrivate : public QSharedData
{
public:
    QByteArray domain;
    QByteArray id;
    QList<QString> arguments;
};

namespace {

struct Catalogues
{
    QMutex mutex;
    QHash<QByteArray, QString> directories;
    QHash<QByteArray, bool> bound;
};

Catalogues &catalogues()
{
    static Catalogues c;
    return c;
}

void bindDomain(const QByteArray &domain)
{
    Catalogues &c = catalogues();
    QMutexLocker lock(&c.mutex);
    if (c.bound.value(domain))
        return;
    const QString dir = c.directories.value(domain, QStringLiteral(GLOSSER_LOCALE_DIR));
    bindtextdomain(domain.constData(), QFile::encodeName(dir).constData());
    bind_textdomain_codeset(domain.constData(), "UTF-8");
    c.bound.insert(domain, true);
}

// Fills placeholders %1..%99 in one pass, so that an argument containing "%2" is never
// substituted again. The n-th argument goes to the n-th lowest placeholder number.
QString substitute(const QString &text, const QList<QString> &arguments)
{
    if (arguments.isEmpty())
        return text;
    QList<int> numbers;
    const int len = text.size();
    for (int i = 0; i < len - 1; ++i) {
        if (text.at(i) != QLatin1Char('%') || !text.at(i + 1).isDigit())
            continue;
        int n = text.at(i + 1).digitValue();
        if (i + 2 < len && text.at(i + 2).isDigit())
            n = n * 10 + text.at(i + 2).digitValue();
        if (n > 0 && !numbers.contains(n))
            numbers.append(n);
    }
    std::sort(numbers.begin(), numbers.end());
    QHash<int, QString> values;
    for (int k = 0; k < numbers.size() && k < arguments.size(); ++k)
        values.insert(numbers.at(k), arguments.at(k));

    QString out;
    out.reserve(len + 32);
    for (int i = 0; i < len; ++i) {
        if (text.at(i) == QLatin1Char('%') && i + 1 < len && text.at(i + 1).isDigit()) {
            int n = text.at(i + 1).digitValue();
            int used = 2;
            if (i + 2 < len && text.at(i + 2).isDigit()) {
                n = n * 10 + text.at(i + 2).digitValue();
                used = 3;
            }
            const auto it = values.constFind(n);
            if (it != values.constEnd()) {
                out += *it;
                i += used - 1;
                continue;
            }
        }
        out += text.at(i);
    }
    return out;
}

} // namespace

/*!
    \class GlossString
    \brief A translatable message of a gettext domain, with the arguments to put into it.

    The message is looked up only in toString(), in the catalogue of the current locale, so a
    message can be built before a catalogue is chosen and shown in another language later.
    Copies are cheap (implicitly shared). Safe to use from any thread.

    \code
    const QString text = glossd("libostrel6", "The collection's protocol (%1) is not known.")
                                 .subs(int(protocol))
                                 .toString();
    \endcode
*/

/*!
    \file glossstring.h
    \brief GlossString, glossd() and the catalogue directory of a gettext domain.
*/

/*!
    \def GLOSS_NOOP(id)
    Marks the message id \a id for extraction where it is looked up later, e.g. in a table of
    messages that glossd() reads.
*/

/*!
    \namespace Glosser
    \brief Settings of the message catalogues.
*/

/*!
    Creates an empty message: isEmpty() is true and toString() is empty.
*/
GlossString::GlossString() : d(new GlossStringPrivate) { }

/*!
    Creates the message \a id of the gettext domain \a domain; an empty domain leaves the id
    untranslated.
*/
GlossString::GlossString(const char *domain, const char *id) : d(new GlossStringPrivate)
{
    d->domain = domain;
    d->id = id;
}

/*!
    Copies \a other; the two share their data.
*/
GlossString::GlossString(const GlossString &other) = default;
/*!
    Moves \a other into this message.
*/
GlossString::GlossString(GlossString &&other) noexcept = default;
/*!
    Makes this message a copy of \a other.
*/
GlossString &GlossString::operator=(const GlossString &other) = default;
/*!
    Moves \a other into this message.
*/
GlossString &GlossString::operator=(GlossString &&other) noexcept = default;
/*!
    Destroys the message.
*/
GlossString::~GlossString() = default;

/*!
    Returns a copy with \a argument for the lowest-numbered placeholder (%1, %2, ...) that is
    still open.
*/
GlossString GlossString::subs(const QString &argument) const
{
    GlossString copy(*this);
    copy.d->arguments.append(argument);
    return copy;
}

/*!
    Returns a copy with the number \a argument for the lowest-numbered open placeholder,
    formatted as QString::arg() does with \a fieldWidth, \a base and \a fillChar.
*/
GlossString GlossString::subs(int argument, int fieldWidth, int base, QChar fillChar) const
{
    return subs(QStringLiteral("%1").arg(argument, fieldWidth, base, fillChar));
}

/*!
    Whether the message has no id.
*/
bool GlossString::isEmpty() const
{
    return d->id.isEmpty();
}

/*!
    The translation in the current locale (or the English id, when the catalogue has none)
    with the arguments filled in.
*/
QString GlossString::toString() const
{
    if (d->id.isEmpty())
        return QString();
    QString text;
    if (d->domain.isEmpty()) {
        text = QString::fromUtf8(d->id);
    } else {
        bindDomain(d->domain);
        text = QString::fromUtf8(dgettext(d->domain.constData(), d->id.constData()));
    }
    return substitute(text, d->arguments);
}

/*!
    The message \a id of the gettext domain \a domain, e.g.
    <tt>glossd("libostrel6", "Access forbidden")</tt>.
*/
GlossString glossd(const char *domain, const char *id)
{
    return GlossString(domain, id);
}

/*!
    Makes the catalogues of \a domain be found in \a directory
    (<tt>directory/LANG/LC_MESSAGES/domain.mo</tt>). The default is the locale folder of the
    install prefix. Messages looked up afterwards use it.
*/
void Glosser::setCatalogueDirectory(const char *domain, const QString &directory)
{
    Catalogues &c = catalogues();
    QMutexLocker lock(&c.mutex);
    c.directories.insert(QByteArray(domain), directory);
    c.bound.remove(QByteArray(domain));
}

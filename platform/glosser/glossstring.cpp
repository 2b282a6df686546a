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

GlossString::GlossString() : d(new GlossStringPrivate) { }

GlossString::GlossString(const char *domain, const char *id) : d(new GlossStringPrivate)
{
    d->domain = domain;
    d->id = id;
}

GlossString::GlossString(const GlossString &other) = default;
GlossString::GlossString(GlossString &&other) noexcept = default;
GlossString &GlossString::operator=(const GlossString &other) = default;
GlossString &GlossString::operator=(GlossString &&other) noexcept = default;
GlossString::~GlossString() = default;

GlossString GlossString::subs(const QString &argument) const
{
    GlossString copy(*this);
    copy.d->arguments.append(argument);
    return copy;
}

GlossString GlossString::subs(int argument, int fieldWidth, int base, QChar fillChar) const
{
    return subs(QStringLiteral("%1").arg(argument, fieldWidth, base, fillChar));
}

bool GlossString::isEmpty() const
{
    return d->id.isEmpty();
}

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

GlossString glossd(const char *domain, const char *id)
{
    return GlossString(domain, id);
}

void Glosser::setCatalogueDirectory(const char *domain, const QString &directory)
{
    Catalogues &c = catalogues();
    QMutexLocker lock(&c.mutex);
    c.directories.insert(QByteArray(domain), directory);
    c.bound.remove(QByteArray(domain));
}

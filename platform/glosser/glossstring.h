#pragma once

#include "glosser_export.h"

#include <QChar>
#include <QSharedDataPointer>
#include <QString>

class GlossStringPrivate;

// A translatable message of a gettext domain with the arguments to put into it. The message is
// looked up only in toString(), so a string can be built before a catalogue is chosen.
class GLOSSER_EXPORT GlossString
{
public:
    GlossString();
    GlossString(const char *domain, const char *id);
    GlossString(const GlossString &other);
    GlossString(GlossString &&other) noexcept;
    GlossString &operator=(const GlossString &other);
    GlossString &operator=(GlossString &&other) noexcept;
    ~GlossString();

    // Each call fills the lowest-numbered placeholder (%1, %2, ...) that is still open.
    GlossString subs(const QString &argument) const;
    GlossString subs(int argument, int fieldWidth = 0, int base = 10,
                     QChar fillChar = QLatin1Char(' ')) const;

    bool isEmpty() const;
    // The translation in the current locale (or the English id) with the arguments filled in.
    QString toString() const;

private:
    QSharedDataPointer<GlossStringPrivate> d;
};

// The message id of the domain, e.g. glossd("libostrel6", "Access forbidden").
GLOSSER_EXPORT GlossString glossd(const char *domain, const char *id);

// Marks a message id for extraction where it is looked up later (tables of messages).
#define GLOSS_NOOP(id) id

namespace Glosser {
// Where the catalogues of a domain are found (<dir>/<lang>/LC_MESSAGES/<domain>.mo). The
// default is the install prefix's locale folder.
GLOSSER_EXPORT void setCatalogueDirectory(const char *domain, const QString &directory);
} // namespace Glosser

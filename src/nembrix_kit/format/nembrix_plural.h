#pragma once
// Counted texts that follow a language's plural rules (CLDR, through ICU).

#include <QString>
#include <QtGlobal>

namespace NembrixPlural {

// Replaces every "{name, plural, ...}" of `text` by the form that `count` takes in the
// language: the forms are written as in an ICU message ("=0 {none} one {# run} other {# runs}"),
// an exact "=N" form wins over the language's category, "other" is the fallback, and "#" in
// the chosen form is the count in decimal. Anything else of the text, other placeholders
// included, stays as it is; so does a plural whose forms cannot be read.
QString select(const QString &text, const QString &name, qint64 count, const QString &languageCode);

} // namespace NembrixPlural

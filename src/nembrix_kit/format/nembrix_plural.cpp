#include "nembrix_kit/format/nembrix_plural.h"

#include <unicode/plurrule.h>

#include <memory>
#include <optional>

namespace {

// The language's category of the count ("one", "few" ...), "other" when ICU has no rules.
QString categoryOf(qint64 count, const QString &languageCode) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(languageCode.toLatin1().constData());
    std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(locale, status));
    if (U_FAILURE(status) || !rules) return QStringLiteral("other");
    const icu::UnicodeString keyword = rules->select(double(count));
    return QString(reinterpret_cast<const QChar *>(keyword.getBuffer()), keyword.length());
}

// The end of the group opened by the brace at `open` (the index of its "}"), or -1.
qsizetype closingBrace(const QString &text, qsizetype open) {
    int depth = 0;
    for (qsizetype i = open; i < text.size(); ++i) {
        if (text[i] == u'{') ++depth;
        else if (text[i] == u'}' && --depth == 0) return i;
    }
    return -1;
}

// The form for the count among "selector {form} selector {form} ...", or none when the forms
// cannot be read.
std::optional<QString> formFor(QStringView forms, qint64 count, const QString &category) {
    std::optional<QString> exact, categorised, other;
    qsizetype i = 0;
    const QString exactSelector = u'=' + QString::number(count);
    while (true) {
        while (i < forms.size() && forms[i].isSpace()) ++i;
        if (i == forms.size()) break;
        const qsizetype open = forms.indexOf(u'{', i);
        if (open < 0) return std::nullopt;
        const QString selector = forms.mid(i, open - i).trimmed().toString();
        const qsizetype close = closingBrace(forms.toString(), open);
        if (selector.isEmpty() || close < 0) return std::nullopt;
        const QString form = forms.mid(open + 1, close - open - 1).toString();
        if (selector == exactSelector) exact = form;
        if (selector == category) categorised = form;
        if (selector == u"other") other = form;
        i = close + 1;
    }
    if (!other) return std::nullopt; // every plural must say what its other counts read
    return exact ? exact : categorised ? categorised : other;
}

} // namespace

QString NembrixPlural::select(const QString &text, const QString &name, qint64 count, const QString &languageCode) {
    const QString head = u'{' + name + u',';
    qsizetype from = text.indexOf(head);
    if (from < 0) return text;
    const QString category = categoryOf(count, languageCode);
    QString out = text;
    while (from >= 0) {
        const qsizetype close = closingBrace(out, from);
        if (close < 0) break;
        QStringView inside = QStringView(out).mid(from + head.size(), close - from - head.size()).trimmed();
        std::optional<QString> form;
        if (inside.startsWith(u"plural")) {
            inside = inside.mid(6).trimmed();
            if (inside.startsWith(u',')) form = formFor(inside.mid(1), count, category);
        }
        if (!form) {
            from = out.indexOf(head, close + 1);
            continue;
        }
        form->replace(u'#', QString::number(count));
        out.replace(from, close - from + 1, *form);
        from = out.indexOf(head, from + form->size());
    }
    return out;
}

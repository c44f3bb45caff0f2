/*
 * Recognises citations written as bracketed numbers, such as [3] or [1, 2], at a given place in a
 * text. numberList reads the bare form; matchAt accepts it only when a number in it is known and
 * what follows does not make it other Markdown. Neither searches ahead: the caller supplies the
 * position.
 */
#include "nembrix_ai/features/chat/markdown/citation_syntax.h"

#include "toolkit/ascii.h"

namespace {

using toolkit::isAsciiDigit;

qsizetype skipSpace(QStringView text, qsizetype i) {
    while (i < text.size() && text[i].isSpace()) ++i;
    return i;
}

qsizetype skipDigits(QStringView text, qsizetype i) {
    while (i < text.size() && isAsciiDigit(text[i])) ++i;
    return i;
}

} // namespace

CitationSyntax::CitationSyntax(const QList<qint64> &numbers) {
    for (qint64 n : numbers) known_.insert(QString::number(n));
}

std::optional<std::pair<QStringList, qsizetype>> CitationSyntax::numberList(QStringView text, qsizetype pos) {
    if (pos >= text.size() || text[pos] != u'[') return std::nullopt;
    QStringList numbers;
    qsizetype i = skipSpace(text, pos + 1);
    for (;;) {
        const qsizetype end = skipDigits(text, i);
        // Each place needs a digit, so "[]" and "[1,]" fail here.
        if (end == i) return std::nullopt;
        numbers.append(text.mid(i, end - i).toString());
        i = skipSpace(text, end);
        if (i < text.size() && text[i] == u',') {
            i = skipSpace(text, i + 1);
            continue;
        }
        break;
    }
    if (i >= text.size() || text[i] != u']') return std::nullopt;
    // The position is just past the bracket: "[1, 2]" at 0 gives 6.
    return std::pair{numbers, i + 1};
}

std::optional<CitationMatch> CitationSyntax::matchAt(QStringView text, qsizetype pos) const {
    if (known_.isEmpty()) return std::nullopt;
    const auto list = numberList(text, pos);
    if (!list) return std::nullopt;
    const auto &[written, after] = *list;
    bool namesKnown = false;
    // One known number is enough. They are compared as written, so "01" does not match 1.
    for (const QString &n : written) namesKnown = namesKnown || known_.contains(n);
    if (!namesKnown) return std::nullopt;
    if (after < text.size()) {
        const QChar next = text[after];
        // These would make it an inline link or a reference definition.
        if (next == u'(' || next == u':') return std::nullopt;
        // "[1][2]" is two citations, but "[1][ref]" is a reference link.
        if (next == u'[' && !numberList(text, after)) return std::nullopt;
    }
    CitationMatch match;
    match.length = after - pos;
    for (const QString &n : written) {
        bool ok = false;
        const qint64 value = n.toLongLong(&ok);
        // Numbers too large for qint64 are left out and repeats kept once; unknown ones stay in
        // the match.
        if (ok && !match.numbers.contains(value)) match.numbers.append(value);
    }
    return match;
}

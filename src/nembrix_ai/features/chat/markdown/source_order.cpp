/*
 * Indexes sources by number and sorts them by first citation. orderSources() blanks out code,
 * collects the known numbers from the bracketed lists left in the text, then appends the sources
 * nobody cited. When a number occurs twice among the sources, the later one wins in both lookups.
 */
#include "nembrix_ai/features/chat/markdown/source_order.h"

#include "nembrix_ai/features/chat/markdown/citation_syntax.h"

#include <QRegularExpression>
#include <QSet>

LinkableSources LinkableSources::of(const QList<Source> &sources) {
    LinkableSources result;
    for (const Source &s : sources) {
        if (!s.link()) continue;
        // Has to come before the insert, which would make every number look already listed.
        if (!result.byNumber.contains(s.n)) result.numbers.append(s.n);
        result.byNumber.insert(s.n, s);
    }
    return result;
}

// The pointer leads into the hash, so it holds only while byNumber is unchanged; an unknown number
// gives nullptr.
const Source *LinkableSources::find(qint64 n) const {
    auto it = byNumber.constFind(n);
    return it == byNumber.cend() ? nullptr : &it.value();
}

QList<Source> orderSources(const QList<Source> &sources, const QString &answer) {
    // An unclosed fence runs to the end of the text. Fences go first, or the inline pattern would
    // pair up their backticks.
    static const QRegularExpression fenced(QStringLiteral("```[\\s\\S]*?(?:```|\\z)"));
    static const QRegularExpression inlineCode(QStringLiteral("`[^`\\n]*`"));
    QString text = answer;
    text.replace(fenced, QStringLiteral(" "));
    text.replace(inlineCode, QStringLiteral(" "));

    QHash<qint64, Source> byNumber;
    for (const Source &s : sources) byNumber.insert(s.n, s);

    QList<qint64> cited;
    QSet<qint64> seen;
    for (qsizetype i = text.indexOf(u'['); i >= 0; i = text.indexOf(u'[', i + 1)) {
        const auto list = CitationSyntax::numberList(text, i);
        if (!list) continue;
        const qsizetype after = list->second;
        // "[1](" is a link and "[1]:" a reference definition, not citations.
        if (after < text.size() && (text[after] == u'(' || text[after] == u':')) continue;
        for (const QString &written : list->first) {
            bool ok = false;
            const qint64 n = written.toLongLong(&ok);
            // Numbers that overflow or match no source are skipped.
            if (ok && byNumber.contains(n) && !seen.contains(n)) {
                seen.insert(n);
                cited.append(n);
            }
        }
        i = after - 1;
    }

    QList<Source> ordered;
    ordered.reserve(sources.size());
    // For sources 1, 2, 3 and an answer citing [3] and then [1], the result is 3, 1, 2.
    for (qint64 n : cited) ordered.append(byNumber.value(n));
    for (const Source &s : sources)
        if (!seen.contains(s.n)) ordered.append(s);
    return ordered;
}

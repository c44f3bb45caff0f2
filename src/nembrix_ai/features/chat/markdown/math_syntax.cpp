#include "nembrix_ai/features/chat/markdown/math_syntax.h"

#include "toolkit/ascii.h"

namespace {

using toolkit::isAsciiDigit;

std::optional<MathMatch> delimited(QStringView text, qsizetype pos, QStringView close, bool display,
                                   MathSyntax::Memo *memo) {
    // The content is at least one character; the shortest run wins.
    const qsizetype contentStart = pos + 2;
    const qsizetype end = memo ? memo->find(text, close, contentStart + 1) : text.indexOf(close, contentStart + 1);
    if (end < 0) return std::nullopt;
    return MathMatch{end + close.size() - pos, text.mid(contentStart, end - contentStart).trimmed().toString(), display};
}

} // namespace

qsizetype MathSyntax::Memo::find(QStringView text, QStringView close, qsizetype from) {
    Search &s = close == u"$$" ? displayDollars_ : close == u"\\]" ? displayBracket_ : inlineParen_;
    // The last search covers every start between where it began and what it found: no
    // occurrence lies in between. One that found nothing covers every later start.
    if (s.from >= 0 && from >= s.from && (s.found < 0 || from <= s.found)) return s.found;
    s.from = from;
    s.found = text.indexOf(close, from);
    return s.found;
}

std::optional<MathMatch> MathSyntax::matchAt(QStringView text, qsizetype pos, Memo *memo) {
    const qsizetype n = text.size();
    if (pos < 0 || pos + 1 >= n) return std::nullopt;
    const QChar c = text[pos], next = text[pos + 1];
    if (c == u'$' && next == u'$') {
        if (auto m = delimited(text, pos, u"$$", true, memo)) return m;
        return std::nullopt; // the single-dollar form cannot start with "$$"
    }
    if (c == u'\\') {
        if (next == u'[') return delimited(text, pos, u"\\]", true, memo);
        if (next == u'(') return delimited(text, pos, u"\\)", false, memo);
        return std::nullopt;
    }
    if (c != u'$' || next.isSpace()) return std::nullopt;
    // The content cannot hold a dollar sign, so the first one is the only candidate.
    for (qsizetype k = pos + 1; k < n; ++k) {
        const QChar ch = text[k];
        if (ch == u'\n' || ch == u'`') return std::nullopt;
        if (ch != u'$') continue;
        if (text[k - 1].isSpace()) return std::nullopt;
        if (k + 1 < n && isAsciiDigit(text[k + 1])) return std::nullopt;
        return MathMatch{k + 1 - pos, text.mid(pos + 1, k - pos - 1).trimmed().toString(), false};
    }
    return std::nullopt;
}

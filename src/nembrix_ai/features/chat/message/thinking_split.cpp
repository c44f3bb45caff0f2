#include "nembrix_ai/features/chat/message/thinking_split.h"

#include <algorithm>

namespace {

const QLatin1StringView shortTag("<think>"), longTag("<thinking>");

// The split once the block's text is known to start at `from`: the closing tag looked for from
// `searchFrom` on.
ThinkingSplit closedFrom(const QString &text, qsizetype from, int closingLength, qsizetype searchFrom) {
    const QLatin1StringView closing = closingLength == shortTag.size() + 1 ? QLatin1StringView("</think>")
                                                                           : QLatin1StringView("</thinking>");
    ThinkingSplit s;
    s.from = from;
    s.closingLength = closingLength;
    // Searched in the text itself: lower-casing first can change its length (İ becomes two
    // code units), which would move every position after it.
    const qsizetype at = text.indexOf(closing, searchFrom, Qt::CaseInsensitive);
    if (at < 0) {
        s.thinking = QStringView(text).mid(from).trimmed().toString();
        s.open = true;
        return s;
    }
    s.thinking = QStringView(text).mid(from, at - from).trimmed().toString();
    qsizetype lead = at + closing.size();
    while (lead < text.size() && text.at(lead).isSpace()) ++lead;
    s.contentFrom = lead;
    s.content = text.mid(lead);
    return s;
}

} // namespace

ThinkingSplit ThinkingSplit::of(const QString &text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace()) ++i;
    const QStringView start = QStringView(text).mid(i);
    for (const QLatin1StringView tag : {shortTag, longTag})
        if (start.startsWith(tag, Qt::CaseInsensitive)) return closedFrom(text, i + tag.size(), int(tag.size()) + 1, i + tag.size());
    ThinkingSplit none{std::nullopt, text, false};
    if (start.size() >= longTag.size() || !longTag.startsWith(start, Qt::CaseInsensitive)) none.from = -1;
    return none;
}

ThinkingSplit ThinkingSplit::of(const QString &text, const ThinkingSplit &before, qsizetype lengthBefore) {
    if (before.from == -1) return {std::nullopt, text, false, -1}; // its start opened none
    if (before.from < 0) return of(text);
    if (!before.open) {
        ThinkingSplit s = before;
        // White space after the tag that came only now is not answer yet either.
        while (s.contentFrom < text.size() && text.at(s.contentFrom).isSpace()) ++s.contentFrom;
        s.content = text.mid(s.contentFrom);
        return s;
    }
    // A tag that the last text ended inside starts at most its length before the end.
    return closedFrom(text, before.from, before.closingLength,
                      std::max(before.from, lengthBefore - before.closingLength + 1));
}

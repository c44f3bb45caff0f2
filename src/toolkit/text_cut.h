#pragma once
// Texts from outside cut to what a screen can show before anything lays them out.

#include <QString>

namespace toolkit {

// `text` cut to its first `max` UTF-16 units and an ellipsis, never between the two halves of a
// character beyond U+FFFF; unchanged when it is not longer.
inline QString cutText(QString text, qsizetype max) {
    if (text.size() <= max) return text;
    qsizetype keep = max > 0 ? max : 1;
    if (text.at(keep - 1).isHighSurrogate()) --keep;
    text.truncate(keep);
    text += QChar(0x2026);
    return text;
}

} // namespace toolkit

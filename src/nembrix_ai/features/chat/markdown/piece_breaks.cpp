#include "nembrix_ai/features/chat/markdown/piece_breaks.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

namespace answer {

namespace {

// How much text after a place ICU reads to tell whether a line may break there.
constexpr qsizetype lookAhead = 256;

bool fullStop(QChar c) {
    switch (c.unicode()) {
    case 0x3002: // 。
    case 0xFF0E: // ．
    case 0xFF01: // ！
    case 0xFF1F: // ？
    case 0xFF61: // ｡
        return true;
    default:
        return false;
    }
}

// Whether a piece may start at `i`: a letter, or a character that is neither Markdown's (ASCII
// punctuation and digits open blocks and inline elements), nor white space (stripped), nor one
// that belongs to the character before it.
bool startsPiece(QStringView text, qsizetype i) {
    const QChar c = text[i];
    if (c.isLetter()) return true;
    if (c.unicode() < 0x80 || c.isSpace() || c.isMark() || c.isLowSurrogate() || c.category() == QChar::Other_Format ||
        c.category() == QChar::Other_Control)
        return false;
    if (text[i - 1].unicode() == 0x200D) return false; // inside a joined sequence
    if (c.isHighSurrogate()) return i + 1 < text.size() && text[i + 1].isLowSurrogate();
    return true;
}

icu::BreakIterator *lineBreaks() {
    thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return iterator.get();
}

// The first place in [from, to) where ICU lets a line break before a character that may start a
// piece; -1: none. ICU reads from `start` (its dictionaries split a run of Thai from the run's
// start) to `lookAhead` after each place it is asked about.
qsizetype lineBreak(QStringView text, qsizetype start, qsizetype from, qsizetype to) {
    icu::BreakIterator *breaks = lineBreaks();
    if (!breaks) return -1;
    for (qsizetype end = std::min(text.size(), from + 2 * lookAhead);; end = std::min(text.size(), end + 4 * lookAhead)) {
        const qsizetype last = std::min(to, end - lookAhead);
        if (last > from) {
            UErrorCode status = U_ZERO_ERROR;
            UText *source = utext_openUChars(nullptr, text.utf16() + start, int64_t(end - start), &status);
            breaks->setText(source, status); // a shallow copy: it reads `text` until set again
            utext_close(source);
            if (U_FAILURE(status)) return -1;
            for (int32_t p = breaks->following(int32_t(from - start - 1)); p != icu::BreakIterator::DONE && start + p < last;
                 p = breaks->next())
                if (startsPiece(text, start + p)) return start + p;
            from = last;
        }
        if (last >= to || end >= text.size()) return -1;
    }
}

} // namespace

qsizetype nextPieceStart(QStringView text, qsizetype start, qsizetype from, qsizetype to, qsizetype span,
                         qsizetype longWord) {
    from = std::max<qsizetype>({from, start + 1, 2});
    to = std::min(to, text.size());
    if (from >= to) return -1; // also keeps the look-back below inside the text
    qsizetype word = 0; // letters before `i`, up to longWord
    while (word < longWord && from - word - 1 >= 0 && text[from - word - 1].isLetter()) ++word;
    const qsizetype breaksFrom = from + span, anyFrom = from + 2 * span;
    qsizetype wrap = -1; // the first line break from breaksFrom on, once looked for
    for (qsizetype i = from; i < to; ++i) {
        const QChar c = text[i];
        if (c.isLetter()) {
            if (text[i - 1] == u' ' && (text[i - 2] == u'.' || text[i - 2] == u'!' || text[i - 2] == u'?')) return i;
            if (fullStop(text[i - 1]) || word >= longWord) return i;
            ++word;
        } else {
            word = 0;
        }
        if (i == breaksFrom) wrap = lineBreak(text, start, breaksFrom, to);
        if (i == wrap || (i >= anyFrom && startsPiece(text, i))) return i;
    }
    return -1;
}

} // namespace answer

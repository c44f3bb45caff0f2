#pragma once
// Where a long paragraph that is still being written may be cut into blocks of its own. Qt lays
// out and shapes a block whole on every change, so while a paragraph streams in, it is written
// in pieces and only its last one grows; it is written whole again once it ends.

#include <QStringView>

namespace answer {

// The first place in [from, to) where the next piece of a paragraph may start, given that the
// piece before starts at `start` of `text`; -1: none. A place is, as the text goes on:
//   - the start of a sentence: a letter after ". ", "! " or "? ", or right after a full stop of
//     Chinese or Japanese;
//   - a letter inside a run of letters too long for a line (`longWord` letters before it);
//   - from `from + span` on, a place where a line may break (ICU's line breaks: also between the
//     characters of scripts written without spaces and between the words of Thai), before a
//     character that starts no block of its own;
//   - from `from + 2 * span` on, between any two such characters.
// A place depends on the text from `start` to a few hundred characters after it, so the same
// text gives the same places however much more of it has come, when `to` leaves that much after.
qsizetype nextPieceStart(QStringView text, qsizetype start, qsizetype from, qsizetype to, qsizetype span,
                         qsizetype longWord);

} // namespace answer

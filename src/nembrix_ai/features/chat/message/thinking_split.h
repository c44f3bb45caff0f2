#pragma once
// Some models write a think block before their answer: "<think>…</think>answer" (or
// "<thinking>"). The bubble shows the two apart and copies and reads aloud only the answer.

#include <QString>

#include <optional>

struct ThinkingSplit {
    // None when the text has no leading think block; may be empty.
    std::optional<QString> thinking;
    // The answer: the whole text when there is no think block.
    QString content;
    // The think block has no closing tag yet.
    bool open = false;

    // Where the split of a longer text goes on from: the think block's text starts at `from`
    // (after its opening tag), the answer at `contentFrom` once the block is closed; `from` is
    // -1 when the text opens no block, -2 when its start may still grow into an opening tag (or
    // was not looked at).
    qsizetype from = -2;
    qsizetype contentFrom = -1;
    int closingLength = 0;

    // Only a block at the very start (after white space) counts; it closes with the tag
    // name it was opened with, in any case. A think tag later in the text is answer.
    static ThinkingSplit of(const QString &text);
    // The split of `text`, which extends the first `lengthBefore` characters whose split was
    // `before` (a streamed answer): only what came after them is searched for the closing tag.
    static ThinkingSplit of(const QString &text, const ThinkingSplit &before, qsizetype lengthBefore);
};

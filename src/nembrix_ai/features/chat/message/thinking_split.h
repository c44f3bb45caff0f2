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

    // Only a block at the very start (after white space) counts; it closes with the tag
    // name it was opened with, in any case. A think tag later in the text is answer.
    static ThinkingSplit of(const QString &text);
};

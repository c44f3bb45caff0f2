#pragma once
// TeX math in answers, in the four delimiter forms that language models write:
// $$…$$ and \[…\] (display), \(…\) and $…$ (inline), tried in that order. The
// single-dollar form only matches when it cannot be a pair of prices: the opening
// sign is not followed by white space or another sign, the closing one is not
// preceded by white space nor followed by a digit, and a line break or a backtick
// between them ends the attempt.

#include <QString>
#include <QStringView>

#include <optional>

struct MathMatch {
    qsizetype length = 0; // characters consumed, delimiters included
    QString tex;          // between the delimiters, trimmed; empty: the match stays text
    bool display = false;
};

class MathSyntax {
public:
    // The formula that starts at `pos` of `text`, if any. A match whose TeX is empty
    // (only white space between the delimiters) is returned too: the caller keeps its
    // characters as text and goes on after them.
    static std::optional<MathMatch> matchAt(QStringView text, qsizetype pos);
};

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
    // Where the closing delimiters of one text were last looked for. A scan that tries
    // the positions of a text from left to right passes one along, so that an opening
    // delimiter without a closing one does not send every later attempt to the end of
    // the text again (the work stays linear in the text).
    class Memo {
    public:
        qsizetype find(QStringView text, QStringView close, qsizetype from);

    private:
        struct Search {
            qsizetype from = -1;  // -1: not searched yet
            qsizetype found = -1; // the first occurrence at or after `from`; -1: none
        };
        Search displayDollars_, displayBracket_, inlineParen_;
    };

    // The formula that starts at `pos` of `text`, if any. A match whose TeX is empty
    // (only white space between the delimiters) is returned too: the caller keeps its
    // characters as text and goes on after them. `memo`: shared by the calls for one
    // text with growing `pos`.
    static std::optional<MathMatch> matchAt(QStringView text, qsizetype pos, Memo *memo = nullptr);
};

#pragma once
// Numbered citation markers in answers: "[1]", "[2, 5]". A marker counts only when it
// names at least one known source number (written exactly so: "[01]" does not name
// 1), is not followed by "(" or ":" (a Markdown link or a reference definition), and
// is not followed by "[" unless that bracket opens another marker (so "[1][2]" is two
// citations and "[1][label]" stays a reference link).

#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include <optional>

struct CitationMatch {
    qsizetype length = 0; // the marker as written
    QList<qint64> numbers; // the numbers that parse, each once, in the order written
};

class CitationSyntax {
public:
    // `numbers`: the linkable source numbers of the answer.
    explicit CitationSyntax(const QList<qint64> &numbers);

    bool isEmpty() const { return known_.isEmpty(); }
    bool operator==(const CitationSyntax &other) const { return known_ == other.known_; }
    const QSet<QString> &known() const { return known_; }
    // The marker that starts at `pos` of `text`, if any.
    std::optional<CitationMatch> matchAt(QStringView text, qsizetype pos) const;

    // The numbers of a bracketed list at `pos` ("[" white space, numbers separated by
    // commas, white space, "]"), as written, and the position after the "]"; none
    // when the text there is no such list. Shared with the citation order.
    static std::optional<std::pair<QStringList, qsizetype>> numberList(QStringView text, qsizetype pos);

private:
    QSet<QString> known_;
};

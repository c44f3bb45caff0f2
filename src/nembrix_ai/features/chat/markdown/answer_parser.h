#pragma once
// Parses an answer's Markdown with cmark-gfm (safe options, GFM tables, strikethrough,
// autolinks and task lists) and the system's own inline syntaxes.
//
// Math and citation markers must be seen before Markdown's own inline rules: TeX is
// full of backslashes, underscores and asterisks that Markdown would eat, and "[1]"
// must not depend on how brackets pair. So the text is parsed twice: the first parse
// finds the blocks that hold inline text (paragraphs, headings, table cells); inside
// them, left to right, code spans and backslash escapes are skipped (they keep "$" and
// "[" literal) and each formula or marker is replaced by a token of noncharacters that
// Markdown treats as a plain word; the second parse reads that text. Text nodes then
// hold tokens, and everything else (code, link targets, HTML) gets its source back
// through restore(). Without any token the first parse is used as is.
//
// The parser takes time that grows with the square (or more) of some shapes' size: deep
// nesting under many inline nodes, image openers under many links, HTML openers without
// closers, tables of many columns. Before parsing, such constructs past a bound are made
// text: a character of each becomes a stand-in (literal()) that the parser reads as a
// letter and that text and restore() give back, one for one, so that lines and offsets
// stay. Bounds that count over the whole answer take what the text before a part held
// (ParseContext), so that a part parsed alone is bounded as it is inside the whole.

#include "nembrix_ai/features/chat/markdown/citation_syntax.h"
#include "nembrix_ai/features/chat/markdown/math_syntax.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <climits>
#include <memory>
#include <utility>

struct cmark_node;

// One formula or citation marker taken out of the text.
struct InlineToken {
    enum class Kind { math, citation };
    Kind kind = Kind::math;
    QString source;           // as written, delimiters included
    MathMatch math;           // for math
    QList<qint64> numbers;    // for citations
};

// A top-level block of the parsed text, in source terms.
struct TopBlock {
    // A list, a table or a quote streams part by part: its items, its rows (the header
    // first) or its blocks.
    enum class Kind { other, list, table, quote };
    Kind kind = Kind::other;
    int startLine = 0;        // 0-based line of the source
    int endLine = 0;
    bool fenced = false;      // a fenced code block
    bool closedFence = false; // ... whose closing fence line is complete
    QChar fenceChar;
    int fenceLength = 0;
    int fenceIndent = 0;
    QList<int> partLines;     // the line each part starts on
    // A line of it looks like a table's delimiter row: whether that table is read as one
    // depends on the lines after it, up to one that ends it (see maxParsedCells).
    bool delimiterRow = false;

    // A list, list item or quote and the lines its parts (items, blocks) start on.
    struct Level {
        enum class Kind { list, item, quote };
        Kind kind = Kind::list;
        QList<int> partLines;
        QChar bullet;           // list: its first item's marker character
        int contentColumn = -1; // item: where its first block starts on its first line; -1: on a later line
        int lastColumn = -1;    // where its last part starts on its first line
    };
    // A top-level list or quote, its last part, that one's last part, ... as long as they
    // are lists, list items or quotes: where the open end of a nested block is.
    QList<Level> path;
};

// What the bounds count in the text before a parsed text (which starts at a line).
struct ParseContext {
    int images = 0;   // "![" openers
    int openHtml = 0; // HTML openers ("<?", "<!") without their closers on their line
    static ParseContext of(QStringView text);
    ParseContext &operator+=(const ParseContext &o) {
        images += o.images;
        openHtml += o.openHtml;
        return *this;
    }
    ParseContext &operator-=(const ParseContext &o) {
        images -= o.images;
        openHtml -= o.openHtml;
        return *this;
    }
};

class ParsedAnswer {
public:
    ParsedAnswer() = default;
    ParsedAnswer(ParsedAnswer &&) noexcept = default;
    ParsedAnswer &operator=(ParsedAnswer &&) noexcept = default;

    // `markdown` must already be clean (see clean()); `before`: what the answer held before it.
    static ParsedAnswer parse(const QString &markdown, const CitationSyntax &citations,
                              const ParseContext &before = {});

    // Noncharacters U+FDD0..U+FDEF (tokens are made of them) and unpaired surrogates
    // become U+FFFD. Same length.
    static QString clean(QString markdown);
    // The cells the parser makes of one table at most (it pads every row to the header's
    // width): a table that would make more is read as the text it is.
    static constexpr qsizetype maxParsedCells = 20000;
    // The levels of TopBlock::path at most: deeper parts stream with the part they are in.
    static constexpr int maxPathLevels = 6;
    // The columns of a table the parser reads as one at most (it is quadratic in them).
    static constexpr qsizetype maxParsedColumns = 1000;
    // Quotes and list items a line may open or continue at most: the parser walks a node's
    // ancestors for every node it adds. (Counted from the line's own markers and indent.)
    static constexpr int maxParsedDepth = 32;
    // "![" openers an answer may hold: the parser walks those still open for every link.
    static constexpr int maxImages = 256;
    // HTML openers without their closers on their line (or table cell): the parser looks
    // for the closer to the end of the paragraph from each.
    static constexpr int maxOpenHtml = 32;
    // Whether a line ends every table it follows: a blank one, a lone pipe, or a heading,
    // rule, fence or list item (after quote markers), which start a block in any container;
    // also more quote markers than `depth`, a table's delimiter row's.
    static bool endsTableRows(QStringView line, int depth = INT_MAX);
    static int quoteMarkers(QStringView line);
    // The lines of a table's body from `from` on, up to one that ends it, counted to `atMost`.
    static qsizetype tableBodyLines(QStringView markdown, qsizetype from, qsizetype atMost, int depth = INT_MAX);

    cmark_node *root() const { return root_.get(); }
    const QList<InlineToken> &tokens() const { return tokens_; }
    const QList<TopBlock> &blocks() const { return blocks_; }
    // Whether a top-level block's formulas and citations were left as text because tokens
    // changed its blocks: a part of it parsed alone may keep its own, so it is written whole.
    bool tokensAsText(int block) const { return block >= 0 && block < asText_.size() && asText_[block]; }
    // Offsets of the starts of the source's lines (line endings "\n", "\r\n", "\r").
    const QList<qsizetype> &lineStarts() const { return lineStarts_; }
    // Whether the line ends with a line ending (the last line may still be growing).
    bool lineComplete(int line) const { return line + 1 < lineStarts_.size(); }
    bool lineBlank(int line) const;

    // `parsed` with every token written back as its source.
    QString restore(QStringView parsed) const;

    // Splits a text node's literal into plain runs and tokens, in order.
    template <typename Text, typename Token>
    void split(QStringView literal, Text &&onText, Token &&onToken) const {
        qsizetype start = 0;
        for (qsizetype i = 0; i < literal.size(); ++i) {
            if (literal[i] != tokenOpen) continue;
            const qsizetype close = literal.indexOf(tokenClose, i + 1);
            if (close < 0) break;
            const int index = tokenIndex(literal.mid(i + 1, close - i - 1));
            if (index < 0) continue;
            if (i > start) onText(literal.mid(start, i - start));
            onToken(tokens_[index]);
            start = close + 1;
            i = close;
        }
        if (start < literal.size()) onText(literal.mid(start));
    }

    static constexpr QChar tokenOpen = QChar(0xFDD0);
    static constexpr QChar tokenClose = QChar(0xFDD1);
    // Stands for a "-" the parser must not read as Markdown; text and restore() give it back.
    static constexpr QChar literalHyphen = QChar(0xFDD2);
    // The stand-in for `c` (one of "->[<*+.)"), and the character a stand-in stands for (or
    // `c` itself).
    static QChar literal(QChar c);
    static QChar unliteral(QChar c);
    static bool isLiteral(QChar c) { return c.unicode() >= 0xFDD2 && c.unicode() <= 0xFDD9; }
    // `text` with every stand-in given back.
    static QString unliteral(QString text);

private:
    static std::pair<qsizetype, qsizetype> quoteMarked(QStringView line);
    struct NodeDeleter {
        void operator()(cmark_node *node) const;
    };
    int tokenIndex(QStringView digits) const;

    QString source_;
    std::unique_ptr<cmark_node, NodeDeleter> root_;
    QList<InlineToken> tokens_;
    QList<TopBlock> blocks_;
    QList<bool> asText_;
    QList<qsizetype> lineStarts_;
};

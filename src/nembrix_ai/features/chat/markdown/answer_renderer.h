#pragma once
// Writes a parsed answer into a QTextDocument with QTextCursor inserts: one block per
// paragraph, heading, list item paragraph and code line; tables as QTextTable; citation
// chips and typeset formulas as text objects. Internal to AnswerDocument.

#include "nembrix_ai/features/chat/markdown/answer_layout.h"
#include "nembrix_ai/features/chat/markdown/answer_parser.h"
#include "nembrix_ai/features/chat/markdown/answer_style.h"
#include "nembrix_ai/features/chat/markdown/source_order.h"

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextFormat>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

struct cmark_node;
class QTextDocument;
class QTextTable;

namespace answer {

// What rendering adds to the document's records.
struct RenderRecords {
    QList<CodeRecord> *codes = nullptr;
    QList<QuoteRecord> *quotes = nullptr;
    QList<CodeUi> *codeUi = nullptr;
    // A formula was written as its source at the cursor's selection; returns its ordinal.
    std::function<void(const InlineToken &, const QTextCursor &source, bool display)> onFormula;
    // A code block's record is made; its colours may be filled in before it is written.
    std::function<void(int index, CodeRecord &)> onCode;
    // Before each item of the top-level list, each block of the top-level quote and each
    // row of the top-level table written as a line of text.
    std::function<void()> onTopPart;
    // Before each item of any list and each block of any quote or list item, with that
    // list, quote or item.
    std::function<void(cmark_node *parent)> onPart;
};

// A top-level list, table, quote or long paragraph whose first parts are in the document
// already; or a list item whose first blocks are (only inside a list's continuation), or a
// paragraph at the end of a list's or quote's continuation that goes on in the text alone.
struct Continuation {
    enum class Kind { list, table, quote, paragraph, item };
    Kind kind = Kind::list;
    bool rtl = false;
    bool tight = true;            // list
    qint64 number = 1;            // list: the next item's number
    int quote = -1;               // quote: its record
    QTextTable *table = nullptr;  // table: where the rows go (its last chunk)
    int rows = 0;                 // table: the rows it holds, in all its chunks
    bool textRows = false;        // table: it holds all the cells it may; the rows go as lines of text
    QChar bullet;                 // list: its first item's marker character (a digit: ordered)
    int delimiter = 0;            // list: an ordered list's delimiter
    // List, quote, item: its first part that follows is the rest of its open part, which
    // goes on as `inner` says (a list's item, a quote's or an item's block). An item's
    // first block that follows only stands in for those written already.
    std::shared_ptr<const Continuation> inner;
};

// A code block's code as lines: one trailing line break removed, then split.
QStringList codeLines(const QString &literal);

inline constexpr int foldLines = 24;

// Nesting beyond these depths is written flat: the blocks inside the deepest quote or
// list item follow one another at its indent, and inline content inside the deepest
// emphasis or link takes its format. Keeps the renderer's stack and the indents bounded.
inline constexpr int maxBlockDepth = 12;
inline constexpr int maxInlineDepth = 32;

// Table cells are costly to lay out and paint: a table builds at most maxTableCells,
// an answer at most maxAnswerCells in all; the rows beyond are lines of text.
inline constexpr int maxTableCells = 400;
inline constexpr int maxAnswerCells = 1200;

// Qt lays out a whole QTextTable again when any of its cells changes. A long table is
// written as chunks of about this many cells (whole rows, at least 8), consecutive
// tables that look like one: its columns take the widths the first chunk's cells ask
// for, so a row streamed in lays out only its chunk.
inline constexpr int tableChunkCells = 64;
inline int tableChunkRows(int columns) {
    return std::max(8, tableChunkCells / std::max(columns, 1));
}

class AnswerRenderer {
public:
    AnswerRenderer(QTextDocument &document, const AnswerStyle &style, const LinkableSources &sources,
                   Qt::LayoutDirection defaultDirection, RenderRecords records);

    // Starts writing at the end of the document. `reuse`: the last block is empty and
    // takes the first block written; `gap`: the space above the first block.
    void begin(bool reuse, double gap);
    // One top-level node of `parsed`.
    void top(cmark_node *node, const ParsedAnswer &parsed);
    // Writes the paragraph `node` as `pieces` instead (each parsed alone, one block each,
    // no space between), in that direction; onPart is called with `node` before each.
    void setPieces(cmark_node *node, QList<std::pair<cmark_node *, const ParsedAnswer *>> pieces, bool rtl) {
        piecesOf_ = node;
        pieces_ = std::move(pieces);
        piecesRtl_ = rtl;
    }
    // The rest of a top-level block as `c` says it began: `node` holds the items or
    // blocks that follow, or a table whose rows after its first (the header, written
    // already) are appended, or the paragraph whose words follow on a block of its own.
    void topContinued(cmark_node *node, const ParsedAnswer &parsed, const Continuation &c);
    // The column widths of a long table's chunks at a document width, from what the
    // cells of its first chunk (`first`) ask for.
    static QList<QTextLength> chunkColumnWidths(const QTextTableFormat &first, double width);
    // Whether the first strong character of `node`'s text is right to left; none: no
    // strong character.
    static std::optional<bool> textDirection(cmark_node *node);
    // The lines a code block shows: all, or the first foldLines while folded.
    static int shownLines(int lineCount, bool expanded);
    // Streaming: the code block's lines became `lines`; only its last shown lines and
    // its footer are rewritten.
    // Streaming: the record's lines changed from `oldCount` lines, of which only the
    // last may have changed its text; the shown lines and the footer follow.
    void syncCodeLines(int index, int oldCount, bool lastChanged);
    // Rewrites the lines and footer of a code block (fold and wrap changes).
    void rewriteCode(int index);
    // A note of ours under the answer, in the quote's colour and italics.
    void note(const QString &text);
    // Writes `text` (clean) as it is, without Markdown: its lines in blocks of plainBlock
    // characters or so (Qt lays a block out whole on every change, and a block costs much
    // more than a line in it). Returns where the last block starts in `text`; blocks before
    // it end where they would end in any longer text.
    qsizetype plain(QStringView text);
    static constexpr qsizetype plainBlock = 1000;

    // Whether the cursor's block is an empty one left for the next block.
    bool reusable() const { return reuse_; }
    double gap() const { return gap_; }
    QTextCursor &cursor() { return cursor_; }

    QTextBlockFormat codeLineFormat(const CodeRecord &r, bool first, bool wrap) const;
    QTextCharFormat codeChars() const;
    // Inserts line `line` of `r` at `c` in `chars`, coloured as far as its spans go.
    static void writeCodeText(QTextCursor &c, const CodeRecord &r, int line, const QTextCharFormat &chars);
    // Gives the text of `block`, line `line` of `r`, the colours of its spans.
    static void colorCodeLine(const QTextBlock &block, const CodeRecord &r, int line, const QTextCharFormat &chars);

private:
    struct Context {
        double left = 0, right = 0; // margins in the document
        bool rtl = false;           // the container's direction: the side indents grow on
        QList<int> quoteIds;
        QColor color; // invalid: the base colour
        bool tight = false;
    };

    void blocks(cmark_node *parent, Context &ctx);
    void flatBlocks(cmark_node *parent, Context &ctx);
    void block(cmark_node *node, Context &ctx);
    void paragraph(cmark_node *node, Context &ctx, const QTextBlockFormat &format, const QTextCharFormat &chars,
                   std::optional<bool> rtl = std::nullopt);
    void list(cmark_node *node, Context &ctx);
    // The items of `node` from `item` on.
    void listItems(cmark_node *node, cmark_node *item, Context &lc, bool ordered, qint64 number);
    // The rest of a list, quote or list item inside `ctx`, as `c` says it began.
    void continued(cmark_node *node, Context &ctx, const Continuation &c);
    // The rest of a paragraph at the end of `c`, inside the contexts `c` leads through.
    void continuedParagraph(cmark_node *node, Context ctx, const Continuation &c);
    void paragraphPieces(Context &ctx);
    void part(cmark_node *parent);
    void quote(cmark_node *node, Context &ctx);
    Context quoteContext(const Context &ctx, bool rtl, int id) const;
    void table(cmark_node *node, Context &ctx);
    void tableRows(QTextTable *t, const QList<cmark_node *> &rows, int from, int firstRow, bool rtl,
                   const Context &ctx);
    int rowsWithinBudget(int cols, int rows, qsizetype count);
    // Writes `rows` from `from` on as chunks after `last`, the chunk written last; returns
    // the new last chunk.
    QTextTable *tableChunks(QTextTable *last, const QList<cmark_node *> &rows, int from, bool rtl, const Context &ctx);
    // Fixes the columns of a table's first chunk at the widths its cells ask for.
    void fixColumnWidths(QTextTable *t, const Context &ctx);
    void textRows(const QList<cmark_node *> &rows, qsizetype from, Context &ctx, bool rtl);
    void textRow(cmark_node *row, Context &ctx, bool rtl);
    void codeBlock(const QString &language, const QStringList &lines, Context &ctx);
    void rule(Context &ctx);
    void literalBlock(const QString &text, Context &ctx);
    // Makes the cursor's empty block one without height (around tables).
    void spacerBlock(const Context &ctx);

    // Starts a block: reuses the empty one left for it or inserts a new one.
    void startBlock(QTextBlockFormat format, const QTextCharFormat &chars, const Context &ctx, bool rtl);
    double takeGap();
    void endChild(const Context &ctx);

    struct Inline {
        QTextBlockFormat paragraph; // for the part after a display formula
        QTextCharFormat blockChars;
        Context *ctx = nullptr;
        bool hasContent = false;
        bool afterDisplay = false;
        bool rtl = false;
        int depth = 0; // nested inline elements
    };
    void inlines(cmark_node *parent, const QTextCharFormat &format, Inline &st);
    void flatInlines(cmark_node *parent, const QTextCharFormat &format, Inline &st);
    // Writes a node without children of its own; false for other nodes.
    bool inlineLeaf(cmark_node *n, const QTextCharFormat &format, Inline &st);
    void text(QStringView text, const QTextCharFormat &format, Inline &st);
    void insert(QStringView text, const QTextCharFormat &format, Inline &st);
    void citation(const InlineToken &token, const QTextCharFormat &format, Inline &st);
    void formula(const InlineToken &token, const QTextCharFormat &format, Inline &st);
    QString plainText(cmark_node *node) const;

    QTextCharFormat baseChars(const Context &ctx) const;
    bool directionRtl(cmark_node *node, bool fallback) const;
    void insertCodeLine(const CodeRecord &r, int line, bool wrap);
    void insertCodeFooter(const CodeRecord &r);
    QTextBlockFormat codeFooterFormat(const CodeRecord &r) const;

    // Inserts `text` with a zero-width space after every breakEvery characters of a run
    // longer than longRun without a place to break: Qt breaks a line in a run that
    // has none in time that grows much faster than the run. Past its first longRun
    // characters such a run is not shaped where its letters look the same without
    // (shaping costs most of a layout, and a huge word would hold the UI thread). In a
    // joining script the breaks go where letters do not join: Qt shapes the text on either
    // side of one apart (the font's zero-width space is not the fallback font's letters).
    void insertBreakable(const QString &text, const QTextCharFormat &format);

public:
    static constexpr int longRun = 100;
    static constexpr int breakEvery = 20;
    // Letters that join get a break only where they do not, or after this many characters
    // without such a place.
    static constexpr int joinedBreakEvery = 100;

private:

    QTextDocument &doc_;
    const AnswerStyle &style_;
    const LinkableSources &sources_;
    const ParsedAnswer *parsed_ = nullptr;
    cmark_node *top_ = nullptr;
    bool defaultRtl_;
    RenderRecords records_;
    QTextCursor cursor_;
    bool reuse_ = false;
    double gap_ = 0;
    bool cellStart_ = false;
    int depth_ = 0; // nested containers (quotes, list items) around the block being written
    int cellsLeft_ = maxAnswerCells;
    double after_ = 0; // space owed below the last block (code frames, quotes, display math)
    // The marker of the list item whose first block comes next.
    QString marker_;
    bool markerOrdered_ = false;
    double markerOffset_ = 0;
    bool markerRtl_ = false;
    int run_ = 0;      // characters since the last place to break, up to runEnd_
    int runEnd_ = -1;
    bool runBroken_ = false; // the run got a break of ours
    cmark_node *piecesOf_ = nullptr;
    QList<std::pair<cmark_node *, const ParsedAnswer *>> pieces_;
    bool piecesRtl_ = false;
};

} // namespace answer

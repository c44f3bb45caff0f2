#pragma once
// One assistant answer as a QTextDocument, built from its Markdown for a theme and a
// width, and kept up to date while the answer streams in.
//
// Hosts (the chat view, AssistantMarkdown) lay it out at one width, paint it with
// paint() under a clip, place widgets over its code blocks (CodeBlockToolbar, a
// horizontal scroll bar where codeBlock().scrollBar is not empty) for the visible
// ones only, and ask targetAt() what a click or a tool tip is about. Nothing in it is
// a widget, and nothing is ever fetched: images are shown as link-styled words.
//
// Streaming: setMarkdown(text, true) with a text that extends the last one re-parses
// only the trailing blocks. A block is final once a blank line separates it from the
// next block and that block's first line is complete, or at once when it is a closed
// fence; an open fence at the end grows line by line without re-parsing. Inside the
// trailing block, a list item is final once the next item's first line is complete, a
// table row once the next row starts, and a block of a quote as a top-level block is:
// the rest of the list, table or quote continues them, with the number, tightness,
// direction and columns they set. When the rest no longer fits them (a list turning
// loose), the whole block is written again. A paragraph longer than a few screens of
// lines streams in pieces, blocks that end at a sentence (in text without sentences, where
// a line may break: a script written without spaces, a list run together) once the words
// before hold nothing a later word could pair with; it is written as one block again once it ends
// (Qt lays out and shapes a block whole on every change). So the work per update
// follows what arrived, not the answer or its last block. setMarkdown(text) once the stream ends
// writes only the trailing blocks once more; the document then equals a build from
// scratch. A text that may define a link reference (which can change any block, before
// it or after) is built whole on every update.
//
// Parsing: with AnswerTrees set, the text is parsed off the UI thread, which waits for it a
// moment at most. A build whose parse is not done by then shows the text plain (its lines,
// selectable, without Markdown) and is built again once the parse is done; a stream's tick
// keeps what it showed while it waits, and the stream goes on plain once it has waited
// long. A text whose parse ran past AnswerTrees::Bounds::plainAfter stays plain.
//
// Code blocks keep the reader's fold, wrap and scroll choices across rebuilds of the
// same answer (a text that extends the last one, a theme or width change). Their code
// is coloured off the UI thread: plain until the colours arrive (a rebuilt block keeps
// the colours of the lines that did not change meanwhile); the open block at the end
// of a streaming answer is coloured as its lines complete.
//
// Its files, by what they change for: answer_document.cpp builds and writes the text,
// _streaming what a stream keeps, _formulas the formulas, _code the code blocks, _tables the
// pictures of large tables, _paint painting, hit tests and copying.

#include "nembrix_ai/api/source.h"
#include "nembrix_ai/features/chat/code/highlight_spans.h"
#include "nembrix_ai/features/chat/markdown/answer_layout.h"
#include "nembrix_ai/features/chat/markdown/answer_parser.h"
#include "nembrix_ai/features/chat/markdown/answer_renderer.h"
#include "nembrix_ai/features/chat/markdown/answer_style.h"
#include "nembrix_ai/features/chat/markdown/citation_syntax.h"
#include "nembrix_ai/features/chat/markdown/math_typesetter.h"
#include "nembrix_ai/features/chat/markdown/source_order.h"
#include "nembrix_ai/l10n/app_strings.h"

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPainter>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTextCursor>
#include <QTextBlock>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AnswerObjects;
class AnswerTree;
class AnswerTrees;
class StreamingCodeHighlighter;
class QPainter;
struct cmark_node;
class QTextDocument;
class QTextTable;

namespace answer {
class AnswerRenderer;
}

class AnswerDocument : public QObject {
    Q_OBJECT
public:
    // Code blocks longer than this show only their first lines until expanded.
    static constexpr int foldLines = 24;
    // The most of an answer that is built (on the UI thread, in one go): a longer answer
    // shows its start, cut at a line end, and a note that the rest is left out; its
    // whole text is still what the message copies.
    static constexpr qsizetype maxShownLength = 100000;
    // The most lines that are built, for the same reason: Qt makes a block of a line at most,
    // and a block costs much more than a line in one (33,000 paragraphs of a word would hold
    // the UI thread for seconds). Past them the answer is cut as a long one is.
    static constexpr int maxShownLines = 5000;

    // A part of the document that changed, in document coordinates: everything from
    // `top` down to the larger of the two heights.
    struct Change {
        double top = 0;
        double oldHeight = 0;
        double newHeight = 0;
        bool isEmpty() const { return top >= std::max(oldHeight, newHeight); }
        QRectF rect(double width) const { return {0, top, width, std::max(oldHeight, newHeight) - top}; }
    };

    // What is under a point.
    struct Target {
        enum class Kind { none, link, image, citation };
        Kind kind = Kind::none;
        QString href;                // link, image: the address as written
        qint64 source = 0;           // citation: the source number
        std::optional<QUrl> url;     // what opening it opens (http, https, mailto); none: nothing
        QString toolTip;             // citation: the source's title, plain text
    };

    // A code block as a host sees it; rectangles in document coordinates.
    struct CodeBlock {
        int index = -1;
        QString language;            // as written in the fence; empty: none
        int lineCount = 0;
        bool expanded = false;
        bool wrap = false;
        bool rtl = false;            // the header's direction: the language at its start
        QRectF frame;                // the whole block
        QRectF header;               // the bar at its top: language and actions
        QRectF body;                 // the code
        QRectF scrollBar;            // where a horizontal scroll bar goes; empty when none is needed
        QRectF foldButton;           // empty unless the block is foldable
        double contentWidth = 0;     // the code's width with its padding
        double scroll = 0;           // how far the code is scrolled to the left
        bool foldable() const { return lineCount > foldLines; }
        bool folded() const { return foldable() && !expanded; }
    };

    // A display formula wider than the space it has: it scrolls sideways in `viewport`.
    struct WideFormula {
        int id = -1;
        QRectF viewport;
        QRectF scrollBar;   // where a horizontal scroll bar goes, under the formula
        double contentWidth = 0;
        double scroll = 0;
    };

    explicit AnswerDocument(QObject *parent = nullptr);
    ~AnswerDocument() override;

    // Typesets the formulas (MathTypesetter::shared() unless set); nullptr: formulas
    // show their source. A formula shows its source until its picture is ready, and
    // for good when its TeX does not parse.
    void setMathTypesetter(const MathTypesetter *typesetter);
    QList<WideFormula> wideFormulasIn(const QRectF &area) const;
    // Colours code (CodeHighlighter::shared() unless set); nullptr: code stays plain.
    void setCodeHighlighter(const CodeHighlighter *highlighter);
    // Parses off the UI thread with `trees`; nullptr (the default): at once, on the calling thread.
    void setTrees(AnswerTrees *trees);
    // Whether the text is shown plain, for want of its parse.
    bool isPlain() const { return plain_; }
    Change setFormulaScroll(int id, double scroll);

    // Each of these rebuilds the document when it changes something.
    void setStyle(const AnswerStyle &style);
    // The direction of paragraphs without a letter of their own (a formula, a number).
    void setDirection(Qt::LayoutDirection direction);
    // Only sources with an http or https link become citation chips.
    void setSources(const QList<Source> &sources);

    void setWidth(double width);
    double width() const { return width_; }
    double height() const;

    // Builds the answer. With `streaming`, a text that extends the last one updates only
    // the trailing blocks; anything else is a full build. Emits changed() as well.
    Change setMarkdown(const QString &markdown, bool streaming = false);
    const QString &markdown() const { return text_; }
    // Whether the answer is longer than what is shown (see maxShownLength, maxShownLines).
    bool isCut() const { return text_.size() > maxShownLength || lineCut() >= 0; }
    // The texts of the note under a cut answer; AppStrings::current() unless set.
    void setTexts(const AppStrings &texts);
    bool isStreaming() const { return streaming_; }
    // Where the next update of a streaming answer writes from at the earliest, as it goes on: the
    // text before stays (a text that does not extend the last one may write from further up).
    int rewritesFrom() const { return streaming_ ? boundaryCursor_.position() : 0; }

    QTextDocument *textDocument() const { return doc_; }
    const AnswerStyle &style() const { return style_; }

    // Paints the part of the document inside `clip` (document coordinates; the painter
    // is translated so that the document's origin is at its origin). `context` carries
    // the host's selections and palette; its clip is ignored. `ground`: the opaque colour
    // the host painted under `clip`, when it has one; the pictures of large tables are
    // drawn on it, so that their text is smoothed on what Qt's painting smooths it on.
    void paint(QPainter *painter, const QRectF &clip,
               QAbstractTextDocumentLayout::PaintContext context = {}, const QColor &ground = {}) const;
    // Draws ahead of its paint the picture of one large table that has none (for a paint at
    // `ratio` on `ground` with the default palette), so that the first frames showing it need
    // not draw it: a band of rows at a time until `deadline` (one band at least), so that no
    // step draws all of a long table; a picture is used only once it is whole. Whether there
    // was one to draw. Without `draw`, only whether there is one.
    bool pictureATableAhead(qreal ratio, bool draw = true,
                            QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever),
                            const QColor &ground = {}) const;

    // The cursor position at a point, honouring scrolled code; -1 for none.
    int hitTest(QPointF point, Qt::HitTestAccuracy accuracy = Qt::FuzzyHit) const;
    Target targetAt(QPointF point) const;
    // The text between two positions, citation chips and formulas as written.
    QString plainText(int from, int to) const;
    // The selection between two positions as cursors to paint, none reaching from one
    // table into another: a table's selected cells follow one another row by row as a
    // copy does, also across the chunks of a long table (one cursor in two tables would
    // highlight both whole).
    QList<QTextCursor> selectionCursors(int from, int to) const;

    int codeBlockCount() const { return int(codes_.size()); }
    CodeBlock codeBlock(int index) const;
    // The code blocks whose frames meet `area`.
    QList<CodeBlock> codeBlocksIn(const QRectF &area) const;
    // The whole code, also of a folded block.
    QString code(int index) const;
    Change setCodeExpanded(int index, bool expanded);
    Change setCodeWrap(int index, bool wrap);
    Change setCodeScroll(int index, double scroll);

signals:
    void changed(const AnswerDocument::Change &change);

private:
    struct Mark {
        int position = 0;
        bool reuse = true;
        double gap = 0;
        int codes = 0;
        int quotes = 0;
    };
    // The trailing top-level list, table or quote whose first parts are final.
    struct OpenBlock {
        answer::Continuation continuation;
        qsizetype start = 0;  // where it starts in the text
        Mark mark;            // ... and in the document; its position follows `at`
        QTextCursor at;
        QChar bullet;         // list: the first item's marker character
        int delimiter = 0;    // list: an ordered list's delimiter
        QString prelude;      // table: its header and delimiter lines; nested: a line for each open list item
        int rows = 0;         // table: its final rows, the header included (also those written as text)
        int columns = 0;      // table
        QTextCursor table;    // table: in its first cell
        // A paragraph in pieces at the end of a nested block: what goes on from its start
        // in the text (`joinEnd`) and the document (`joinMark`, at `joinAt`) once it ends.
        std::shared_ptr<OpenBlock> joinTo;
        qsizetype joinEnd = 0;
        Mark joinMark;
        QTextCursor joinAt;
    };
    struct OpenFence {
        int code = -1;
        QChar fenceChar;
        int fenceLength = 0;
        int indent = 0;
        qsizetype next = 0; // where the line after the last complete one starts
        int complete = 0;   // complete lines in the record
        QString completeCode; // those lines, each with its line break
    };

    struct Formula {
        QString source;       // as shown: line breaks as line separators
        QTextCursor range;    // the source, later the object
        MathKey key;
        std::optional<FormulaPicture> picture;
        double scroll = 0;
    };
    void formulaWritten(const InlineToken &token, const QTextCursor &source, bool display);
    void typesetWritten();
    void showFormula(int id, const FormulaPicture &picture, bool notify);
    void dropRemovedFormulas();
    QSizeF formulaSize(QTextDocument *doc, int position, const QTextFormat &format) const;
    void drawFormula(QPainter *painter, const QRectF &rect, const QTextFormat &format) const;
    QRectF formulaRect(int id) const;

    void rebuild();
    // The parse of `tail` (what the text before it held: `before`): at once without trees_,
    // else when it is done within the wait; none when it is not.
    std::optional<ParsedAnswer> treeFor(const QString &tail, const ParseContext &before);
    ParseContext contextBefore(const QString &prelude);
    Change notParsed(bool streaming);
    // Writes the shown text plain, and asks for its parse.
    Change writePlain();
    // What a whole write starts without: the blocks written, the open fence and block.
    void forgetWritten();
    // A stream going on plain: its new text.
    Change appendPlain();
    void parsed(const AnswerTree *tree);
    // How much of text_ is built.
    qsizetype shownLength() const;
    // Where the line after the first maxShownLines lines starts; -1: text_ has no more.
    qsizetype lineCut() const;
    // Counted so far, for the text as it grows (reset when it changes otherwise).
    mutable struct {
        qsizetype scanned = 0;
        int lines = 0;
        qsizetype at = -1; // where the line after the last built one starts
    } lines_;
    Change build(bool streaming);
    Change renderTail(bool streaming);
    bool continuesOpen(const ParsedAnswer &parsed, QStringView tail) const;
    bool continuesNested(const ParsedAnswer &parsed, QStringView tail) const;
    // `settled`: per final block, where the text that makes it final ends in the tail
    // (0: at the first line of the next block, or its first letter).
    static int finalBlocks(const ParsedAnswer &parsed, QStringView tail, QList<qsizetype> *settled = nullptr);
    // A long paragraph at the end, written in pieces while it streams.
    struct Pieces {
        std::vector<ParsedAnswer> parsed; // each piece, the last one open
        QList<qsizetype> cuts;            // where the pieces after the first start in the tail
        qsizetype from = 0;               // where the paragraph starts in the tail
        bool rtl = false;
    };
    // `nestedFrom`: the paragraph is the open end of block `k`, from there to the tail's end.
    Pieces paragraphPieces(const ParsedAnswer &parsed, const QString &tail, int k, qsizetype nestedFrom = -1) const;
    void keepPieces(const Pieces &pieces, int k, qsizetype base, const Mark &start, const Mark &last);
    bool startsNextBlock(int position) const;
    void keepFinalParts(const ParsedAnswer &parsed, int k, qsizetype base, const QList<Mark> &marks,
                        const QList<Mark> &parts);
    // The marks before the parts of the lists, items and quotes on a block's open path.
    using NestedParts = QHash<cmark_node *, QList<Mark>>;
    static NestedParts nestedPath(const ParsedAnswer &parsed, int k);
    // A level of that path: the part that may still change, and the first of its own.
    struct NestedStep {
        cmark_node *node = nullptr;
        QList<cmark_node *> kids;
        int open = 0;
        int first = 0;                                // 1 after an item's placeholder
        const answer::Continuation *old = nullptr;    // the level as it went on so far
    };
    QList<NestedStep> nestedSteps(const ParsedAnswer &parsed, const QString &tail, int k) const;
    // The open block going on from the open part of level `level` of `steps`.
    struct NestedOpen {
        OpenBlock block;
        qsizetype end = 0;
        Mark boundary;
    };
    std::optional<NestedOpen> nestedOpen(const ParsedAnswer &parsed, const QString &tail, int k, qsizetype base,
                                         const QList<Mark> &marks, const NestedParts &nested,
                                         const QList<NestedStep> &steps, int level, std::optional<bool> rtl) const;
    bool keepNestedParts(const ParsedAnswer &parsed, const QString &tail, int k, qsizetype base,
                         const QList<Mark> &marks, const NestedParts &nested);
    // The open end of block `k` when it is a long paragraph on the tail's last line, nested
    // in a list or quote: where it starts in the tail; -1: none.
    qsizetype nestedParagraph(const ParsedAnswer &parsed, const QString &tail, int k, cmark_node **node) const;
    bool keepNestedPieces(const ParsedAnswer &parsed, const QString &tail, int k, qsizetype base,
                          const QList<Mark> &marks, const NestedParts &nested, const Pieces &pieces,
                          cmark_node *paragraph);
    std::optional<Change> appendToFence();
    answer::AnswerRenderer renderer(std::function<void()> onTopPart = {},
                                    std::function<void(cmark_node *)> onPart = {});
    void resetDocument();
    Change finish(double top, double oldHeight);
    double blockTop(const QTextBlock &block) const;
    double blockHeight(const QTextBlock &block) const;
    double codeContentWidth(const answer::CodeRecord &r) const;
    QList<int> visibleCodes(const QRectF &area) const;

    // Qt paints a table cell by cell at a cost per cell, on every frame it is in view: a
    // large table (or chunk) painted twice unchanged is kept as a picture of its rows.
    struct TablePicture {
        TablePicture() = default;
        TablePicture(QTextTable *t, QSizeF s, qreal r, QRgb tx, QRgb g);
        // Whether it pictures the same table for a paint of the same size, pixel ratio, text
        // colour and ground as `other`.
        bool sameAs(const TablePicture &other) const;

        QPointer<QTextTable> table;
        QSizeF size;       // of its area, in whole pixels
        qreal ratio = 1;
        QRgb text = 0;     // the palette's text colour
        QRgb ground = 0;   // the opaque colour under the table's cells; 0: a clear ground
        bool painted = false; // painted once by Qt: the next paint draws the picture
        QImage image;      // none until drawn; used once its rows are all drawn
        int drawn = 0;     // rows of the image's pixels drawn so far, top down
        bool whole() const { return !image.isNull() && drawn >= image.height(); }
    };
    void dropTablePictures(const std::function<bool(const TablePicture &)> &which) const;
    // The rows of a large table its picture holds; empty for a small table.
    QRectF tablePictureArea(QTextTable *t) const;
    // Draws the rows of `picture` (of `area`) left to draw, a band at a time until `deadline`
    // (one band at least); false when it does not fit the budget of pictures.
    bool drawTablePicture(TablePicture &picture, const QRectF &area, QPainter::RenderHints hints,
                          const QAbstractTextDocumentLayout::PaintContext &context,
                          const QDeadlineTimer &deadline) const;
    // Paints the pictures of the tables in `clip`; returns the areas they covered.
    QList<QRectF> paintTablePictures(QPainter *painter, const QRectF &clip,
                                     const QAbstractTextDocumentLayout::PaintContext &context, QRgb ground) const;

    const HighlightColorMap &colorMap() const;
    void codeWritten(int index, answer::CodeRecord &record);
    void highlightWritten(int from);
    void startFenceColors();
    QString fenceCode() const;
    void fenceColored(qsizetype from, qsizetype to, const HighlightSpans &spans);
    // Recolours the shown lines [from, to) of code block `index` from its spans.
    void colorLines(int index, int from, int to);

    QTextDocument *doc_;
    AnswerObjects *objects_;
    AnswerStyle style_;
    Qt::LayoutDirection direction_ = Qt::LeftToRight;
    QList<Source> sources_;
    LinkableSources linkable_;
    CitationSyntax citations_{QList<qint64>{}};
    double width_ = 600;

    QString text_;
    AppStrings texts_ = AppStrings::current();
    bool streaming_ = false;
    bool built_ = false;
    // The trailing part of a streaming answer starts at stableEnd_ in the text and at
    // boundary_ in the document.
    qsizetype stableEnd_ = 0;
    Mark boundary_;
    QTextCursor boundaryCursor_;
    std::optional<OpenFence> fence_;
    std::optional<OpenBlock> open_;
    // Where top-level blocks that became final while streaming start, in the text and in
    // the document (the latest ones, and fewer further up): a text that differs from the
    // last one is written again from the last of them before the difference.
    struct Final {
        qsizetype offset = 0;
        Mark mark;
        QTextCursor at;
        qsizetype settled = 0; // the text up to here makes the blocks before final
        bool table = false;    // a table starts here that interrupted the block before
    };
    QList<Final> finals_;
    std::optional<Change> rewriteFromDifference(const QString &markdown, bool streaming);
    bool references_ = false; // the text may define a link reference

    AnswerTrees *trees_ = nullptr;
    std::shared_ptr<AnswerTree> pending_; // the parse asked for last
    bool plain_ = false;     // the document shows text_ plain
    qsizetype plainFrom_ = 0;  // where the last plain block starts in text_
    QElapsedTimer staleSince_; // a stream's ticks wait for their parse since then
    struct {
        qsizetype upTo = 0;
        ParseContext counts;
    } context_; // what text_ holds up to `upTo`, for the bounds of a tail's parse

    QList<answer::CodeRecord> codes_;
    QList<answer::QuoteRecord> quotes_;
    QList<answer::CodeUi> codeUi_;
    mutable QList<TablePicture> tablePictures_;
    QHash<int, answer::CodeRecord> previousCodes_; // the records a render replaces, by index
    const CodeHighlighter *highlighter_ = &CodeHighlighter::shared();
    std::unique_ptr<StreamingCodeHighlighter> fenceColors_;
    quint64 nextCodeSerial_ = 0;

    const MathTypesetter *math_ = &MathTypesetter::shared();
    QHash<int, Formula> formulas_;
    QList<int> written_; // formulas written by the render under way
    int nextFormula_ = 0;
};

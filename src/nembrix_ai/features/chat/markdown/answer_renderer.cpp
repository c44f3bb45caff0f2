/*
 * Walks a cmark-gfm tree and writes it block by block into a QTextDocument through one shared
 * cursor. A caller first sets the cursor with begin() and then hands over top-level nodes. Blocks
 * recurse with a context of indents, direction and colour, and inline nodes add to a character
 * format. The space owed to the next block, a waiting list marker and the leave to reuse an empty
 * block are members that startBlock() uses up, so the order of calls decides the layout. Quotes,
 * code blocks and formulas are also reported through the records, and the last part updates code
 * blocks in place.
 */
#include "nembrix_ai/features/chat/markdown/answer_renderer.h"

#include "toolkit/fonts.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>

#include <cmath>
#include <cstring>
#include <optional>

namespace answer {

namespace {

// The kinds of node that cmark-gfm's extensions add get their type numbers when the extensions are
// registered, so they cannot be case labels. They are told apart by type name and mapped to this
// enum.
enum class Ext { none, table, tableHeader, tableRow, tableCell, strikethrough, tasklist };

// A core node, or a name not listed here, gives none. A task list item is still a list item to
// cmark, but its type name reads "tasklist", which is how listItems() knows to draw a box.
Ext extOf(cmark_node *node) {
    const char *t = cmark_node_get_type_string(node);
    if (!t) return Ext::none;
    if (std::strcmp(t, "table") == 0) return Ext::table;
    if (std::strcmp(t, "table_header") == 0) return Ext::tableHeader;
    if (std::strcmp(t, "table_row") == 0) return Ext::tableRow;
    if (std::strcmp(t, "table_cell") == 0) return Ext::tableCell;
    if (std::strcmp(t, "strikethrough") == 0) return Ext::strikethrough;
    if (std::strcmp(t, "tasklist") == 0) return Ext::tasklist;
    return Ext::none;
}

// Whether a character is drawn as it is without its font's optional shaping (kerning,
// ligatures, contextual forms): not in a joining script, not a mark, not outside the BMP.
bool looksAlikeUnshaped(QChar c) {
    // A surrogate is half a character, so its script cannot be told from one QChar. Marks and
    // format characters depend on their neighbours or steer them.
    if (c.isSurrogate() || c.isMark() || c.category() == QChar::Other_Format) return false;
    switch (c.script()) {
    case QChar::Script_Common:
    case QChar::Script_Latin:
    case QChar::Script_Greek:
    case QChar::Script_Cyrillic:
    case QChar::Script_Hebrew:
        return true;
    default:
        return false;
    }
}

// Whether the letters on either side of a place between text[i] and text[i + 1] join
// (joining scripts: Arabic, Syriac, ...). Marks before the place are passed over; the
// unknown beyond the text's end is taken to join.
bool joinsAcross(const QString &text, qsizetype i) {
    // Gives the whole code point at k, whichever half of a surrogate pair k points to. A surrogate
    // without its partner stands for itself.
    const auto at = [&](qsizetype k) -> char32_t {
        if (text[k].isLowSurrogate() && k > 0 && text[k - 1].isHighSurrogate()) return QChar::surrogateToUcs4(text[k - 1], text[k]);
        if (text[k].isHighSurrogate() && k + 1 < text.size() && text[k + 1].isLowSurrogate()) return QChar::surrogateToUcs4(text[k], text[k + 1]);
        return text[k].unicode();
    };
    qsizetype k = i;
    while (k >= 0 && QChar::joiningType(at(k)) == QChar::Joining_Transparent) k -= text[k].isLowSurrogate() ? 2 : 1;
    // The letter before must be able to join forwards. Arabic beh (dual joining) before alef
    // joins, while alef (joining only to the letter before it) ahead of beh does not. When nothing
    // but marks comes before, this test is passed over and the letter after decides.
    if (k >= 0) {
        const QChar::JoiningType before = QChar::joiningType(at(k));
        if (before != QChar::Joining_Dual && before != QChar::Joining_Left && before != QChar::Joining_Causing) return false;
    }
    if (i + 1 >= text.size()) return true;
    const QChar::JoiningType after = QChar::joiningType(at(i + 1));
    return after == QChar::Joining_Dual || after == QChar::Joining_Right || after == QChar::Joining_Causing;
}

QString literalOf(cmark_node *node) {
    const char *l = cmark_node_get_literal(node);
    return l ? QString::fromUtf8(l) : QString();
}

// The first strong character decides; none: `fallback`.
std::optional<bool> strongRtl(QStringView text) {
    // Digits, spaces and punctuation are not strong and are passed over: "12. שלום" comes out
    // right to left, "12. Hi שלום" left to right.
    for (QChar c : text) {
        switch (c.direction()) {
        case QChar::DirL:
            return false;
        case QChar::DirR:
        case QChar::DirAL:
            return true;
        default:
            break;
        }
    }
    return std::nullopt;
}

// Unlike strongRtl(), one right-to-left letter anywhere is enough: "Hi שלום" is true here although
// its direction is left to right.
bool containsRtl(QStringView text) {
    for (QChar c : text)
        if (c.direction() == QChar::DirR || c.direction() == QChar::DirAL) return true;
    return false;
}

// The style's height is a factor of its size: size 16 with height 1.5 gives lines of 24. The
// height is fixed so that a taller fallback font does not push lines apart.
void setLineHeight(QTextBlockFormat &f, const toolkit::TextStyle &style) {
    f.setLineHeight(style.size * style.height, QTextBlockFormat::FixedHeight);
}

QVariantList quoteList(const QList<int> &ids) {
    QVariantList list;
    for (int id : ids) list.append(id);
    return list;
}

} // namespace

// One final newline ends the last line and is no line of its own; further ones are kept as empty
// lines. "a\n\n" gives "a" and "", and an empty literal gives one empty line, so the result has at
// least one entry.
QStringList codeLines(const QString &literal) {
    QString code = literal;
    if (code.endsWith(u'\n')) code.chop(1);
    return code.split(u'\n');
}

// The records' quotes, codes and codeUi are used without a test and must be set before blocks that
// need them are written. The callbacks are tested first and may be left empty.
AnswerRenderer::AnswerRenderer(QTextDocument &document, const AnswerStyle &style, const LinkableSources &sources,
                               Qt::LayoutDirection defaultDirection, RenderRecords records)
    : doc_(document), style_(style), sources_(sources), defaultRtl_(defaultDirection == Qt::RightToLeft),
      records_(std::move(records)) {}

// Must run before blocks are written. `reuse` says that the document's last block is empty and is
// to be filled by the next block; `gap` is the space owed above that block. The cell budget is
// counted anew from the tables that stand in the document, so an answer written in several passes
// still shares one budget: a table of 20 rows and 4 columns leaves 80 cells fewer.
void AnswerRenderer::begin(bool reuse, double gap) {
    cellsLeft_ = maxAnswerCells;
    for (QTextFrame *frame : doc_.rootFrame()->childFrames())
        if (auto *t = qobject_cast<QTextTable *>(frame)) cellsLeft_ -= t->rows() * t->columns();
    cursor_ = QTextCursor(&doc_);
    cursor_.movePosition(QTextCursor::End);
    reuse_ = reuse;
    gap_ = gap;
    after_ = 0;
}

// Reading the gap empties it, so that the space between two blocks is added once, by whichever
// block comes first.
double AnswerRenderer::takeGap() {
    const double g = gap_;
    gap_ = 0;
    return g;
}

// Sets the gap and does not add to it: what a nested last child left is replaced by the spacing of
// this level. `after_` is the extra room the block itself asked for below, such as a quote's inset
// or a code block's margin.
void AnswerRenderer::endChild(const Context &ctx) {
    gap_ = (ctx.tight ? AnswerStyle::tightItemSpacing : AnswerStyle::blockSpacing) + after_;
    after_ = 0;
}

// Writes one top-level node in a fresh context. The gap it leaves stays in the member for the next
// top-level node.
void AnswerRenderer::top(cmark_node *node, const ParsedAnswer &parsed) {
    parsed_ = &parsed;
    top_ = node;
    Context ctx;
    ctx.rtl = defaultRtl_;
    block(node, ctx);
    endChild(ctx);
}

// Goes on with a block whose earlier part is already in the document. `node` comes from a parse of
// the rest, so the indents, direction, numbering and quote ids it started with are taken from the
// continuation.
void AnswerRenderer::topContinued(cmark_node *node, const ParsedAnswer &parsed, const Continuation &c) {
    parsed_ = &parsed;
    top_ = node;
    Context ctx;
    ctx.rtl = defaultRtl_;
    switch (c.kind) {
    case Continuation::Kind::list:
    case Continuation::Kind::quote:
    case Continuation::Kind::item: {
        // The innermost link decides how `node` is read. If it is a paragraph, `node` is that bare
        // paragraph and the chain alone tells its nesting; otherwise `node` has the nesting itself
        // and is walked in step with the chain.
        const Continuation *last = &c;
        while (last->inner) last = last->inner.get();
        if (last->kind == Continuation::Kind::paragraph)
            continuedParagraph(node, ctx, c);
        else
            continued(node, ctx, c);
        break;
    }
    case Continuation::Kind::table: {
        QList<cmark_node *> rows;
        for (cmark_node *r = cmark_node_first_child(node); r; r = cmark_node_next(r)) rows.append(r);
        // Once rows have been written as text the budget is spent, so the rest follow as text too.
        // Row 0 stands in for the header, which is already written, hence the start at 1.
        if (c.textRows) {
            textRows(rows, 1, ctx, c.rtl);
            break;
        }
        QTextTable *t = c.table;
        const int first = t->rows();
        // The same budget a build of the whole table spends: its final rows hold cells already.
        const int cellRows = rowsWithinBudget(t->columns(), c.rows, rows.size() - 1);
        // The last chunk is filled up first; the rows beyond go in new chunks.
        const int into = std::min(cellRows, std::max(0, tableChunkRows(t->columns()) - first));
        // If a chunk may hold 50 rows and the last one holds 46, then of 10 new rows 4 are
        // appended here and 6 are left to tableChunks(). A chunk that is already full appends
        // none.
        if (into > 0) t->appendRows(into);
        // New cells take the format of the text around the table: they get the cells' own.
        for (int r = first; r < t->rows(); ++r)
            for (int col = 0; col < t->columns(); ++col)
                t->cellAt(r, col).setFormat(t->cellAt(first - 1, col).format().toTableCellFormat());
        takeGap(); // the space after the table: the table's own is in its format
        tableRows(t, rows.first(1 + into), 1, first, c.rtl, ctx);
        // tableRows() leaves the cursor inside the last cell it wrote. A new cursor takes it out
        // of the table, and the steps below place it themselves.
        cursor_ = QTextCursor(&doc_);
        if (cellRows > into) t = tableChunks(t, rows.first(1 + cellRows), 1 + into, c.rtl, ctx);
        // One past the table's last position lies the empty block that Qt keeps behind a table. It
        // becomes a spacer, and reuse is switched off so that the next block is inserted after it.
        cursor_.setPosition(t->lastPosition() + 1);
        spacerBlock(ctx);
        reuse_ = false;
        gap_ = 0;
        textRows(rows, 1 + cellRows, ctx, c.rtl);
        break;
    }
    case Continuation::Kind::paragraph: {
        takeGap(); // no space: the words go on from the block before
        Context pc = ctx;
        pc.rtl = c.rtl;
        QTextBlockFormat f;
        setLineHeight(f, style_.base);
        // The direction is the one the paragraph began with. Judged by its own first letters, the
        // rest could flip to the other side in the middle of a paragraph.
        paragraph(node, pc, f, baseChars(pc), c.rtl);
        break;
    }
    }
    endChild(ctx);
}

// Walks the node and the chain together: the node's first child is the block still open, handled
// by the inner link, and the children after it are new and go the ordinary way.
void AnswerRenderer::continued(cmark_node *node, Context &ctx, const Continuation &c) {
    switch (c.kind) {
    case Continuation::Kind::list: {
        Context lc = ctx;
        lc.rtl = c.rtl;
        // Tightness comes from the link because the node holds just the rest of the list, which
        // may parse as tight where the whole list is loose.
        lc.tight = c.tight;
        (lc.rtl ? lc.right : lc.left) += AnswerStyle::listIndent;
        const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        cmark_node *item = cmark_node_first_child(node);
        qint64 number = c.number;
        if (c.inner && item) { // the open item goes on: no marker of its own
            part(node);
            continued(item, lc, *c.inner);
            endChild(lc);
            item = cmark_node_next(item);
            // With an open item numbered 3, that item goes on without a marker and the next one
            // shows "4."; without an open item, the first new one shows 3.
            ++number;
        }
        listItems(node, item, lc, ordered, number);
        return;
    }
    case Continuation::Kind::quote:
    case Continuation::Kind::item: {
        const bool quote = c.kind == Continuation::Kind::quote;
        // The quote keeps the id it was given when it began, so its new blocks belong to the same
        // record and no second one is appended.
        Context q = quote ? quoteContext(ctx, c.rtl, c.quote) : ctx;
        if (quote && !c.inner) {
            blocks(node, q);
        } else {
            cmark_node *child = cmark_node_first_child(node);
            if (!quote && child) { // the line that stands in for the item's start
                part(node);
                child = cmark_node_next(child);
            }
            // Counted as blocks() counts, so that blocks further in reach maxBlockDepth at the
            // same nesting as in a build of the whole answer.
            ++depth_;
            for (bool first = true; child; child = cmark_node_next(child), first = false) {
                part(node);
                if (first && c.inner)
                    continued(child, q, *c.inner);
                else
                    block(child, q);
                endChild(q);
            }
            --depth_;
        }
        if (quote) after_ = AnswerStyle::quoteInsetBottom;
        return;
    }
    case Continuation::Kind::table:
    case Continuation::Kind::paragraph:
        return;
    }
}

// The context is a copy that each link of the chain widens. A list, item and quote before the
// paragraph add the list's indent, then the quote's insets, and two levels of depth, just as a
// walk of the full tree would.
void AnswerRenderer::continuedParagraph(cmark_node *node, Context ctx, const Continuation &c) {
    const int depth = depth_;
    for (const Continuation *l = &c; l; l = l->inner.get()) {
        switch (l->kind) {
        case Continuation::Kind::list:
            ctx.rtl = l->rtl;
            ctx.tight = l->tight;
            (ctx.rtl ? ctx.right : ctx.left) += AnswerStyle::listIndent;
            break;
        case Continuation::Kind::quote:
            ctx = quoteContext(ctx, l->rtl, l->quote);
            ++depth_;
            break;
        case Continuation::Kind::item:
            ++depth_;
            break;
        case Continuation::Kind::paragraph: {
            takeGap(); // no space: the words go on from the block before
            ctx.rtl = l->rtl;
            QTextBlockFormat f;
            setLineHeight(f, style_.base);
            paragraph(node, ctx, f, baseChars(ctx), l->rtl);
            break;
        }
        case Continuation::Kind::table:
            break;
        }
    }
    // The chain raised the depth without a matching step down, so it is put back in one go.
    depth_ = depth;
}

// Writes a paragraph that was parsed in several pieces as blocks that follow each other without
// space. Each piece has its own ParsedAnswer, which must be the current one while its text is
// restored and split; the outer one is put back at the end. All pieces share one direction.
void AnswerRenderer::paragraphPieces(Context &ctx) {
    const ParsedAnswer *parsed = parsed_;
    for (qsizetype i = 0; i < pieces_.size(); ++i) {
        part(piecesOf_);
        parsed_ = pieces_[i].second;
        QTextBlockFormat f;
        setLineHeight(f, style_.base);
        if (i > 0) takeGap(); // no space: the words go on from the block before
        paragraph(pieces_[i].first, ctx, f, baseChars(ctx), piecesRtl_);
    }
    parsed_ = parsed;
}

// Callers run this before they write a child, so a callback finds the document as it stands just
// ahead of that child. The parent passed on is the node whose children are being written.
void AnswerRenderer::part(cmark_node *parent) {
    if (parent == top_ && records_.onTopPart) records_.onTopPart();
    if (records_.onPart) records_.onPart(parent);
}

QTextCharFormat AnswerRenderer::baseChars(const Context &ctx) const {
    QTextCharFormat f = AnswerStyle::charFormat(style_.base);
    if (ctx.color.isValid()) f.setForeground(ctx.color);
    return f;
}

bool AnswerRenderer::directionRtl(cmark_node *node, bool fallback) const {
    return textDirection(node).value_or(fallback);
}

// The first literal with a strong letter decides, inline code and inline HTML included; those
// without one are passed over. Nothing is returned when no literal has any, and the caller's
// fallback then holds. The loop ends through its condition so that the iterator is freed on each
// way out.
std::optional<bool> AnswerRenderer::textDirection(cmark_node *node) {
    cmark_iter *it = cmark_iter_new(node);
    std::optional<bool> found;
    for (cmark_event_type ev; !found && (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
        if (ev != CMARK_EVENT_ENTER) continue;
        cmark_node *n = cmark_iter_get_node(it);
        const cmark_node_type t = cmark_node_get_type(n);
        if (t == CMARK_NODE_TEXT || t == CMARK_NODE_CODE || t == CMARK_NODE_HTML_INLINE) {
            const char *l = cmark_node_get_literal(n);
            if (l) found = strongRtl(QString::fromUtf8(l));
        }
    }
    cmark_iter_free(it);
    return found;
}

// Puts the context into the block's format and uses up the state waiting for the next block: the
// gap, the list marker and the leave to reuse the current block. Blocks that are inserted around
// this function do not take part in that.
void AnswerRenderer::startBlock(QTextBlockFormat format, const QTextCharFormat &chars, const Context &ctx,
                                bool rtl) {
    // Added to the margin the format brings: a heading with 8 above it after a gap of 12 starts 20
    // below the block before.
    format.setTopMargin(format.topMargin() + takeGap());
    format.setLeftMargin(format.leftMargin() + ctx.left);
    format.setRightMargin(format.rightMargin() + ctx.right);
    format.setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    if (!ctx.quoteIds.isEmpty()) format.setProperty(QuoteIds, quoteList(ctx.quoteIds));
    // Only the first block of an item carries the marker. Clearing it here keeps the item's second
    // paragraph from showing it again.
    if (!marker_.isEmpty()) {
        format.setProperty(Marker, marker_);
        format.setProperty(MarkerOrdered, markerOrdered_);
        format.setProperty(MarkerOffset, markerOffset_);
        format.setProperty(MarkerRtl, markerRtl_);
        marker_.clear();
    }
    // Filling the empty block that is already there avoids a blank line at the start of a document
    // or a table cell. The flag holds for one block.
    if (reuse_) {
        cursor_.setBlockFormat(format);
        if (!cellStart_) cursor_.setBlockCharFormat(chars);
        reuse_ = false;
    } else {
        cursor_.insertBlock(format, chars);
    }
}

// Bounds the recursion: past maxBlockDepth the rest is written flat, so deeply nested input cannot
// exhaust the stack.
void AnswerRenderer::blocks(cmark_node *parent, Context &ctx) {
    if (depth_ >= maxBlockDepth) {
        flatBlocks(parent, ctx);
        return;
    }
    ++depth_;
    for (cmark_node *n = cmark_node_first_child(parent); n; n = cmark_node_next(n)) {
        part(parent);
        block(n, ctx);
        endChild(ctx);
    }
    --depth_;
}

void AnswerRenderer::flatBlocks(cmark_node *parent, Context &ctx) {
    // Walked without recursion: the leaf blocks at any depth below `parent`, one after
    // the other at its level (no further indents, quote bars or list markers).
    cmark_iter *it = cmark_iter_new(parent);
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
        cmark_node *n = cmark_iter_get_node(it);
        if (ev != CMARK_EVENT_ENTER || n == parent) continue;
        switch (cmark_node_get_type(n)) {
        case CMARK_NODE_PARAGRAPH:
        case CMARK_NODE_HEADING:
        case CMARK_NODE_CODE_BLOCK:
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_THEMATIC_BREAK:
            break;
        default:
            if (extOf(n) != Ext::table) continue; // a container: its content comes next
        }
        block(n, ctx);
        endChild(ctx);
        // block() has written everything inside this node. The walk goes on behind its end and
        // does not visit its inlines or cells.
        cmark_iter_reset(it, n, CMARK_EVENT_EXIT);
    }
    cmark_iter_free(it);
}

// Writes one node of any block kind. Spacing below is left to the caller, which must run
// endChild() afterwards.
void AnswerRenderer::block(cmark_node *node, Context &ctx) {
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_PARAGRAPH: {
        if (node == piecesOf_) {
            paragraphPieces(ctx);
            return;
        }
        QTextBlockFormat f;
        setLineHeight(f, style_.base);
        paragraph(node, ctx, f, baseChars(ctx));
        return;
    }
    case CMARK_NODE_HEADING: {
        // The level is brought into 1 to 6 before it picks a style, so the lookups below see no
        // other value.
        const int level = std::clamp(cmark_node_get_heading_level(node), 1, 6);
        const toolkit::TextStyle s = style_.heading(level);
        QTextBlockFormat f;
        f.setHeadingLevel(level);
        f.setTopMargin(AnswerStyle::headingSpaceAbove(level));
        setLineHeight(f, s);
        QTextCharFormat chars = AnswerStyle::charFormat(s);
        if (ctx.color.isValid()) chars.setForeground(ctx.color);
        paragraph(node, ctx, f, chars);
        return;
    }
    case CMARK_NODE_BLOCK_QUOTE:
        quote(node, ctx);
        return;
    case CMARK_NODE_LIST:
        list(node, ctx);
        return;
    case CMARK_NODE_CODE_BLOCK: {
        // The language is the first word of the info string: "cpp title=x" gives "cpp". Trimming
        // comes first, as a leading space would make the first section empty. An indented block
        // has no info and so no language.
        const QString info = parsed_->restore(QString::fromUtf8(cmark_node_get_fence_info(node))).trimmed();
        const QString language = info.section(QRegularExpression(QStringLiteral("\\s+")), 0, 0);
        codeBlock(language, codeLines(parsed_->restore(literalOf(node))), ctx);
        return;
    }
    case CMARK_NODE_HTML_BLOCK: {
        // All trailing newlines go, unlike in codeLines(), since each would show as an empty line
        // below the HTML.
        QString text = parsed_->restore(literalOf(node));
        while (text.endsWith(u'\n')) text.chop(1);
        literalBlock(text, ctx);
        return;
    }
    case CMARK_NODE_THEMATIC_BREAK:
        rule(ctx);
        return;
    default:
        break;
    }
    if (extOf(node) == Ext::table) {
        table(node, ctx);
        return;
    }
    // Any other kind is taken as a container: its children are written and the node itself leaves
    // no trace.
    blocks(node, ctx);
}

// A paragraph may need several blocks, as a display formula gets one of its own. The Inline state
// carries what is needed to open the next block in the same style. Headings and table cells are
// written through here as well.
void AnswerRenderer::paragraph(cmark_node *node, Context &ctx, const QTextBlockFormat &format,
                               const QTextCharFormat &chars, std::optional<bool> rtl) {
    Inline st;
    st.paragraph = format;
    // The first block has the margin above. Blocks that go on after a formula start from 0 and get
    // the formula's margin instead.
    st.paragraph.setTopMargin(0);
    st.paragraph.setHeadingLevel(format.headingLevel());
    st.blockChars = chars;
    st.ctx = &ctx;
    st.rtl = rtl ? *rtl : directionRtl(node, ctx.rtl);
    startBlock(format, chars, ctx, st.rtl);
    inlines(node, chars, st);
    // Text after a display formula carries the formula's lower margin as its own top margin. When
    // nothing follows, the space is handed to the next block through `after_`.
    if (st.afterDisplay) after_ = AnswerStyle::mathMargin;
}

void AnswerRenderer::literalBlock(const QString &text, Context &ctx) {
    QTextBlockFormat f;
    setLineHeight(f, style_.base);
    const QTextCharFormat chars = baseChars(ctx);
    startBlock(f, chars, ctx, strongRtl(text).value_or(ctx.rtl));
    QString shown = text;
    // insertText() starts a new block at a newline. A line separator breaks the line and keeps the
    // text in one block.
    shown.replace(u'\n', QChar::LineSeparator);
    cursor_.insertText(shown, chars);
}

// Writes text as it is, in blocks of limited size, and returns the offset where the last block's
// text starts, or 0 for empty text. The gap goes to the first block; the others follow without
// space, since endChild() is not run between them.
qsizetype AnswerRenderer::plain(QStringView text) {
    Context ctx;
    ctx.rtl = defaultRtl_;
    QTextBlockFormat f;
    setLineHeight(f, style_.base);
    const QTextCharFormat chars = baseChars(ctx);
    qsizetype start = 0;
    // If plainBlock were 1000 and a newline stood at 1030, the first block would hold 0 to 1030
    // and the next would start at 1031. Without a line break before 2000 the cut is made at 2000,
    // within the line.
    for (qsizetype from = 0; from < text.size();) {
        // To the first line break past plainBlock characters, or twice as far within a line.
        qsizetype end = std::min(text.size(), from + plainBlock);
        while (end < text.size() && end < from + 2 * plainBlock && text[end] != u'\n' && text[end] != u'\r') ++end;
        if (end < text.size() && ((text[end - 1].isHighSurrogate() && text[end].isLowSurrogate()) ||
                                  (text[end - 1] == u'\r' && text[end] == u'\n')))
            --end;
        QString shown = text.mid(from, end - from).toString();
        // The pair is replaced first; replaced one by one, a CRLF would become two line breaks.
        shown.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
        shown.replace(u'\n', QChar::LineSeparator).replace(u'\r', QChar::LineSeparator);
        start = from;
        startBlock(f, chars, ctx, strongRtl(shown).value_or(ctx.rtl));
        insertBreakable(shown, chars);
        from = end;
        // The block boundary stands for the line break at the cut, so one break (CR, LF or CRLF)
        // is skipped. A second one in a row stays and shows as an empty line.
        if (from < text.size() && text[from] == u'\r') ++from;
        if (from < text.size() && text[from] == u'\n' && (from == end || text[from - 1] == u'\r')) ++from;
    }
    return start;
}

void AnswerRenderer::note(const QString &text) {
    Context ctx;
    ctx.rtl = defaultRtl_;
    ctx.color = style_.quoteText;
    QTextBlockFormat f;
    setLineHeight(f, style_.base);
    QTextCharFormat chars = baseChars(ctx);
    chars.setFontItalic(!containsRtl(text)); // Arabic has no italics
    startBlock(f, chars, ctx, strongRtl(text).value_or(ctx.rtl));
    cursor_.insertText(text, chars);
    endChild(ctx);
}

// The rule has no text: it is an empty block one unit high, known by its role.
void AnswerRenderer::rule(Context &ctx) {
    QTextBlockFormat f;
    f.setProperty(Role, int(BlockRole::rule));
    f.setLineHeight(1, QTextBlockFormat::FixedHeight);
    startBlock(f, baseChars(ctx), ctx, ctx.rtl);
}

// The quote's id is its index in the records, so it is read before the record is appended. Its
// blocks carry that id, which ties them to the record.
void AnswerRenderer::quote(cmark_node *node, Context &ctx) {
    const bool rtl = directionRtl(node, ctx.rtl);
    const int id = int(records_.quotes->size());
    // The recorded edge is the indent outside the quote, before its own insets are added, on the
    // side where its text starts.
    records_.quotes->append({rtl ? ctx.right : ctx.left, rtl});
    Context q = quoteContext(ctx, rtl, id);
    // The inset goes into the gap and not the context because only the quote's first block needs
    // it.
    gap_ += AnswerStyle::quoteInsetTop;
    blocks(node, q);
    after_ = AnswerStyle::quoteInsetBottom;
}

AnswerRenderer::Context AnswerRenderer::quoteContext(const Context &ctx, bool rtl, int id) const {
    Context q = ctx;
    q.rtl = rtl;
    q.color = style_.quoteText;
    if (q.rtl) {
        q.right += AnswerStyle::quoteInsetStart;
        q.left += AnswerStyle::quoteInsetEnd;
    } else {
        q.left += AnswerStyle::quoteInsetStart;
        q.right += AnswerStyle::quoteInsetEnd;
    }
    // The ids add up with nesting: a block in quote 1 inside quote 0 carries both, outermost
    // first.
    q.quoteIds.append(id);
    return q;
}

// The direction is taken once from the whole list, so all items are indented on the same side even
// if their languages differ.
void AnswerRenderer::list(cmark_node *node, Context &ctx) {
    const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
    qint64 number = cmark_node_get_list_start(node);
    Context lc = ctx;
    lc.rtl = directionRtl(node, ctx.rtl);
    lc.tight = cmark_node_get_list_tight(node);
    if (lc.rtl)
        lc.right += AnswerStyle::listIndent;
    else
        lc.left += AnswerStyle::listIndent;
    listItems(node, cmark_node_first_child(node), lc, ordered, number);
}

// The marker is not written as text. It waits in members until the item's first block is started,
// which stores it in its format. If an item begins with a nested list, the inner marker replaces
// the outer one before any block has taken it. A list that starts at 7 shows "7.", then "8."; for
// bullets the number is counted but not shown.
void AnswerRenderer::listItems(cmark_node *node, cmark_node *item, Context &lc, bool ordered, qint64 number) {
    for (; item; item = cmark_node_next(item), ++number) {
        part(node);
        if (extOf(item) == Ext::tasklist)
            marker_ = cmark_gfm_extensions_get_tasklist_item_checked(item) ? QStringLiteral("\u2611")
                                                                           : QStringLiteral("\u2610");
        else
            marker_ = ordered ? QString::number(number) + u'.' : QStringLiteral("\u2022");
        markerOrdered_ = ordered;
        markerOffset_ = lc.rtl ? lc.right : lc.left;
        markerRtl_ = lc.rtl;
        // An item without content still needs a block, or its marker would have nothing to stand
        // beside and would not show.
        if (!cmark_node_first_child(item)) {
            QTextBlockFormat f;
            setLineHeight(f, style_.base);
            startBlock(f, baseChars(lc), lc, lc.rtl);
        } else {
            blocks(item, lc);
        }
        // If the item's content started no block through startBlock(), the marker would otherwise
        // turn up on a later block outside the item.
        marker_.clear();
        endChild(lc);
    }
}

// Builds a table in up to three parts: a first table whose cells set the column widths, further
// tables for rows beyond one chunk, and lines of text for rows beyond the cell budget.
void AnswerRenderer::table(cmark_node *node, Context &ctx) {
    const int cols = cmark_gfm_extensions_get_table_columns(node);
    QList<cmark_node *> rows;
    for (cmark_node *r = cmark_node_first_child(node); r; r = cmark_node_next(r)) rows.append(r);
    if (cols <= 0 || rows.isEmpty()) return;
    const bool rtl = directionRtl(node, ctx.rtl);
    // Every cell is laid out and painted on the UI thread, and the parser pads each row
    // to the header's width: a few bytes can ask for many cells. The rows beyond the
    // answer's budget of cells are written as lines of text.
    const int cellRows = rowsWithinBudget(cols, 0, rows.size());
    if (cellRows == 0) {
        textRows(rows, 0, ctx, rtl);
        return;
    }

    // A table always follows an empty block without height: the one left for the next
    // block, or a new one. So the trailing part of a streaming answer can start with the
    // block before a table as it does with any other block.
    if (!reuse_) cursor_.insertBlock();
    spacerBlock(ctx);
    QTextTableFormat tf;
    tf.setBorder(AnswerStyle::tableBorderWidth);
    tf.setBorderBrush(style_.tableBorder);
    tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    tf.setBorderCollapse(true);
    tf.setCellSpacing(0);
    // Per-cell padding is left out of the table's height by Qt's layout: the blocks
    // after the table would overlap it. The table's own padding is counted.
    tf.setCellPadding(AnswerStyle::cellPaddingV);
    tf.setMargin(0);
    // The spacer before the table has no height, so the space above is carried by the table's own
    // margin.
    tf.setTopMargin(takeGap());
    tf.setLeftMargin(ctx.left);
    tf.setRightMargin(ctx.right);
    tf.setAlignment(rtl ? Qt::AlignRight : Qt::AlignLeft);
    tf.setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    tf.setHeaderRowCount(extOf(rows.first()) == Ext::tableHeader ? 1 : 0);
    const int firstRows = std::min(cellRows, tableChunkRows(cols));
    QTextTable *t = cursor_.insertTable(firstRows, cols, tf);
    reuse_ = false;

    QTextCursor outer = cursor_;
    marker_.clear(); // a list item that starts with a table shows no marker
    tableRows(t, rows.first(firstRows), 0, 0, rtl, ctx);
    if (cellRows > firstRows) t = tableChunks(t, rows.first(cellRows), firstRows, rtl, ctx);
    // The empty block Qt keeps after a table is laid out over the table's bottom and
    // keeps no height of its own: it stays empty, and the next block is a new one.
    cursor_ = outer;
    cursor_.setPosition(t->lastPosition() + 1);
    spacerBlock(ctx);
    reuse_ = false;
    gap_ = 0;
    // Starts at the first row that got no cells; when all rows fitted there is nothing left to
    // write.
    textRows(rows, cellRows, ctx, rtl);
}

// Writes `rows` from `from` on into the table's rows from `firstRow` on.
void AnswerRenderer::tableRows(QTextTable *t, const QList<cmark_node *> &rows, int from, int firstRow, bool rtl,
                               const Context &ctx) {
    const int cols = t->columns();
    // The alignments belong to the table node, which is reached through the first row. `rows` must
    // therefore not be empty, even when writing starts further on.
    const uint8_t *aligns = cmark_gfm_extensions_get_table_alignments(cmark_node_parent(rows.first()));
    for (int i = from; i < rows.size(); ++i) {
        // Maps the list to the table: with `from` 1 and `firstRow` 5, rows[1] fills table row 5
        // and rows[2] row 6.
        const int r = firstRow + i - from;
        const bool head = extOf(rows[i]) == Ext::tableHeader;
        for (int c = 0; c < cols; ++c) {
            QTextTableCell tc = t->cellAt(r, c);
            QTextTableCellFormat cf = tc.format().toTableCellFormat();
            cf.setBorder(AnswerStyle::tableBorderWidth);
            cf.setBorderBrush(style_.tableBorder);
            cf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            // A chunk's first row goes on under the chunk before: one line between them.
            if (r == 0 && t->format().boolProperty(TableChunk)) cf.setTopBorder(0);
            if (head)
                cf.setBackground(style_.tableHeadBackground);
            else
                cf.clearBackground(); // rows appended later copy the row above
            tc.setFormat(cf);
        }
        int c = 0;
        for (cmark_node *cell = cmark_node_first_child(rows[i]); cell && c < cols; cell = cmark_node_next(cell), ++c) {
            // Indents and quote ids stay behind because the table's margins already hold the
            // indents; within a cell they would count twice. The quote's text colour is kept.
            Context cc;
            cc.rtl = rtl;
            cc.color = ctx.color;
            QTextBlockFormat bf;
            setLineHeight(bf, style_.base);
            // The table's padding is the vertical one; blocks add the rest of the horizontal.
            bf.setLeftMargin(AnswerStyle::cellPaddingH - AnswerStyle::cellPaddingV);
            bf.setRightMargin(AnswerStyle::cellPaddingH - AnswerStyle::cellPaddingV);
            const uint8_t a = aligns ? aligns[c] : 0;
            // The alignment is one letter, or 0 when the column has none. In a right-to-left block
            // Qt swaps left and right unless the alignment is marked absolute, and a column marked
            // left would end up on the right.
            if (a == 'c') bf.setAlignment(Qt::AlignHCenter);
            if (a == 'r') bf.setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
            if (a == 'l') bf.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
            QTextCharFormat chars = baseChars(cc);
            if (head) chars.setFontWeight(600);
            cursor_ = t->cellAt(r, c).firstCursorPosition();
            // A cell keeps its own format in the character that opens it: its first
            // block's character format is left alone.
            reuse_ = true;
            cellStart_ = true;
            paragraph(cell, cc, bf, chars);
            cellStart_ = false;
            // A formula at the end of a cell asks for room below, which would otherwise reach the
            // block after the table.
            after_ = 0;
        }
    }
}

// Appends rows as further tables below `last` and returns the final one. The rows up to `from`
// must be written already. All chunks copy one format, and with it the fixed column widths, so
// that their columns line up.
QTextTable *AnswerRenderer::tableChunks(QTextTable *last, const QList<cmark_node *> &rows, int from, bool rtl,
                                        const Context &ctx) {
    const int cols = last->columns();
    // The first chunk is whole: its cells set the widths of all (its format keeps what
    // they ask for, for other widths of the document).
    if (last->format().columnWidthConstraints().isEmpty()) fixColumnWidths(last, ctx);
    QTextTableFormat f = last->format();
    // Qt spaces two tables by the borders below the first and above the second; one
    // line is drawn between them.
    f.setTopMargin(-3.5 * AnswerStyle::tableBorderWidth);
    f.setHeaderRowCount(0);
    // What the cells ask for is kept on the first chunk alone. The others are marked as chunks,
    // which makes tableRows() drop the upper border of their first row.
    f.clearProperty(TableColumnsAsk);
    f.setProperty(TableChunk, true);
    const int per = tableChunkRows(cols);
    // With 50 rows to a chunk, `from` 50 and 120 rows, this makes one table for rows 50 to 99 and
    // one for rows 100 to 119.
    for (int i = from; i < rows.size(); i += per) {
        const int n = int(std::min<qsizetype>(per, rows.size() - i));
        // Between two chunks, the empty block Qt keeps after a table: without height.
        cursor_.setPosition(last->lastPosition() + 1);
        spacerBlock(ctx);
        last = cursor_.insertTable(n, cols, f);
        tableRows(last, rows.first(i + n), i, 0, rtl, ctx);
    }
    return last;
}

void AnswerRenderer::fixColumnWidths(QTextTable *t, const Context &) {
    // What the cells ask for, as Qt's layout measures them: the widest line without
    // wrapping, and the longest word.
    const int cols = t->columns();
    QList<double> least(cols, 0), most(cols, 0);
    for (int r = 0; r < t->rows(); ++r)
        for (int c = 0; c < cols; ++c) {
            const QTextTableCell cell = t->cellAt(r, c);
            const int end = cell.lastCursorPosition().position();
            for (QTextBlock b = cell.firstCursorPosition().block(); b.isValid() && b.position() <= end; b = b.next()) {
                QTextOption option = doc_.defaultTextOption();
                option.setTextDirection(b.textDirection());
                QTextLayout *l = b.layout();
                // The layout is run by hand here, because the widths are needed before the
                // document has laid out the table with them.
                l->setTextOption(option);
                l->beginLayout();
                double widest = 0;
                for (QTextLine line = l->createLine(); line.isValid(); line = l->createLine()) {
                    // The line is far wider than any text, so it ends only at a line separator and
                    // its natural width is that of the unwrapped text.
                    line.setLineWidth(1e6);
                    widest = std::max(widest, line.naturalTextWidth());
                }
                l->endLayout();
                const double margins = b.blockFormat().leftMargin() + b.blockFormat().rightMargin();
                // The minimum width is that of the longest part that cannot be broken. Block
                // margins are added because they lie inside the cell as well.
                least[c] = std::max(least[c], l->minimumWidth() + margins);
                most[c] = std::max(most[c], widest + margins);
            }
        }
    QVariantList asked;
    // Two values for each column, the least and then the most: column c is read back from 2c and
    // 2c + 1. The second is raised to the first if need be, so that the room a column wants is not
    // negative.
    for (int c = 0; c < cols; ++c) asked << least[c] << std::max(most[c], least[c]);
    QTextTableFormat f = t->format();
    f.setProperty(TableColumnsAsk, asked);
    f.setColumnWidthConstraints(chunkColumnWidths(f, doc_.textWidth()));
    t->setFormat(f);
}

// Depends on nothing but the first chunk's format and a width, so the widths can be worked out
// anew for another document width without measuring the cells again.
QList<QTextLength> AnswerRenderer::chunkColumnWidths(const QTextTableFormat &first, double width) {
    const QVariantList asked = first.property(TableColumnsAsk).toList();
    const int cols = int(asked.size() / 2);
    // Each column as wide as its widest cell; when they do not fit, all start at their
    // longest word and the room left goes evenly to those that ask for more.
    const double padding = 2 * AnswerStyle::cellPaddingV + AnswerStyle::tableBorderWidth;
    // The room is what remains beside the margins and the border lines, one more than there are
    // columns. It turns negative when even the longest words do not fit; the columns then keep
    // that least width and the table is wider than the document.
    double room = width - first.leftMargin() - first.rightMargin() - (cols + 1) * AnswerStyle::tableBorderWidth;
    QList<double> widths(cols), most(cols);
    double sum = 0;
    for (int c = 0; c < cols; ++c) {
        widths[c] = asked[2 * c].toDouble() + padding;
        most[c] = asked[2 * c + 1].toDouble() + padding;
        room -= widths[c];
    }
    // Padding aside, take columns of least 40 and 60 and most 50 and 200, with 90 left. The first
    // round offers 45 each: one column takes 10 and is satisfied, the other takes 45. The second
    // round gives the remaining 35 to that one, for widths of 50 and 140. The small tolerance ends
    // the loop despite rounding.
    for (int wanting = cols; room > 0.01 && wanting > 0;) {
        const double share = room / wanting;
        wanting = 0;
        for (int c = 0; c < cols; ++c) {
            const double add = std::min(share, most[c] - widths[c]);
            if (add <= 0) continue;
            widths[c] += add;
            room -= add;
            if (most[c] - widths[c] > 0.01) ++wanting;
        }
    }
    // The rows after the first chunk were not measured: when there is room, the columns
    // get a quarter more, so that a somewhat longer cell still takes one line.
    for (double w : widths) sum += w;
    // With a sum of 400 and 60 left the factor is 1.15; with 200 left it would be 1.5 and is held
    // at 1.25. Without room the widths stay as they are.
    const double grow = sum > 0 && room > 0 ? std::min(1.25, (sum + room) / sum) : 1.0;
    // The 0.001 taken off keeps a rounding error from costing a pixel: 120.0004 becomes 120, while
    // 120.4 becomes 121.
    QList<QTextLength> lengths;
    // Whole pixels, rounded up as Qt's own table layout rounds them: a cell as wide as
    // its text keeps it on one line.
    for (double w : widths) lengths.append(QTextLength(QTextLength::FixedLength, std::ceil(w * grow - 0.001)));
    return lengths;
}

// How many of `count` more rows of a table of `cols` columns that holds `rows` rows
// already are built as cells; takes them from the answer's budget.
int AnswerRenderer::rowsWithinBudget(int cols, int rows, qsizetype count) {
    // The tighter of two limits holds, the table's and the answer's. If a table may have 1000
    // cells, 190 rows of 5 leave it 50; with 400 left for the answer, 10 more rows get cells. The
    // test against the budget also covers a negative one. `cols` must be at least 1, which table()
    // checks before it builds.
    const int budget = std::min(maxTableCells - rows * cols, cellsLeft_);
    const int n = cols > budget ? 0 : int(std::min<qsizetype>(count, budget / cols));
    cellsLeft_ -= n * cols;
    return n;
}

// Each row is a block of its own, so a top-level table reports every row as a place where a top
// part begins. Tables further in report nothing here.
void AnswerRenderer::textRows(const QList<cmark_node *> &rows, qsizetype from, Context &ctx, bool rtl) {
    for (qsizetype i = from; i < rows.size(); ++i) {
        if (cmark_node_parent(rows[i]) == top_ && records_.onTopPart) records_.onTopPart();
        textRow(rows[i], ctx, rtl);
    }
}

void AnswerRenderer::textRow(cmark_node *row, Context &ctx, bool rtl) {
    // The cells as written, between " | "; the empty cells that pad a short row are left out.
    cmark_node *last = nullptr;
    // Finds the last cell with content. An empty cell before it keeps its place, so that "a", "",
    // "c" reads "a |  | c" and the columns can still be told apart.
    for (cmark_node *cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell))
        if (cmark_node_first_child(cell)) last = cell;
    QTextBlockFormat f;
    setLineHeight(f, style_.base);
    QTextCharFormat chars = baseChars(ctx);
    if (extOf(row) == Ext::tableHeader) chars.setFontWeight(600);
    Inline st;
    st.paragraph = f;
    st.blockChars = chars;
    st.ctx = &ctx;
    st.rtl = rtl;
    startBlock(f, chars, ctx, rtl);
    // A row of empty cells has no last cell: the loop is skipped and the row remains an empty
    // line. Otherwise the break at the last cell ends it.
    for (cmark_node *cell = cmark_node_first_child(row); last; cell = cmark_node_next(cell)) {
        if (cell != cmark_node_first_child(row)) insert(u" | ", chars, st);
        inlines(cell, chars, st);
        if (cell == last) break;
    }
    // Only the last row's formula spaces the next block: a row may be written on its own.
    after_ = st.afterDisplay ? AnswerStyle::mathMargin : 0;
    gap_ = 0;
}

// Turns the cursor's current block into one without height. It replaces the whole block format, so
// the cursor must stand in an empty block meant for this.
void AnswerRenderer::spacerBlock(const Context &ctx) {
    QTextBlockFormat spacer;
    spacer.setProperty(Role, int(BlockRole::spacer));
    spacer.setLineHeight(0, QTextBlockFormat::FixedHeight);
    cursor_.setBlockFormat(spacer);
    cursor_.setBlockCharFormat(baseChars(ctx));
}

// ---- Inline content

bool AnswerRenderer::inlineLeaf(cmark_node *n, const QTextCharFormat &format, Inline &st) {
    switch (cmark_node_get_type(n)) {
    case CMARK_NODE_TEXT:
        text(literalOf(n), format, st);
        return true;
    case CMARK_NODE_SOFTBREAK:
        insert(u" ", format, st);
        return true;
    case CMARK_NODE_LINEBREAK:
        insert(QString(QChar::LineSeparator), format, st);
        return true;
    case CMARK_NODE_CODE: {
        QTextCharFormat f = format;
        f.setFontFamilies({toolkit::fontFamilies::mono});
        // Pixel sizes are whole numbers: 13.6 becomes 14, and a tiny size is held at 1.
        f.setProperty(QTextFormat::FontPixelSize, std::max(1, int(style_.inlineCode.size + 0.5)));
        f.setFontLetterSpacing(0);
        f.setBackground(style_.inlineCodeBackground);
        // Code is restored and inserted directly, past the split into citations and formulas: a
        // "[1]" in code stays as written.
        QString code = parsed_->restore(literalOf(n));
        // Code reads left to right, also inside a right-to-left paragraph.
        if (st.rtl) code = QChar(0x2066) + code + QChar(0x2069);
        insert(code, f, st);
        return true;
    }
    case CMARK_NODE_HTML_INLINE: // shown as written
        // A tag may run over several lines, and a newline would open a new block in the middle of
        // the paragraph.
        text(literalOf(n).replace(u'\n', u' '), format, st);
        return true;
    default:
        return false;
    }
}

void AnswerRenderer::flatInlines(cmark_node *parent, const QTextCharFormat &format, Inline &st) {
    // Walked without recursion: the words at any depth below `parent` in its format.
    cmark_iter *it = cmark_iter_new(parent);
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
        cmark_node *n = cmark_iter_get_node(it);
        // Containers such as emphasis fall through here without effect and their children come up
        // next in the walk. An image without words shows its address.
        if (ev != CMARK_EVENT_ENTER || n == parent || inlineLeaf(n, format, st)) continue;
        if (cmark_node_get_type(n) == CMARK_NODE_IMAGE && !cmark_node_first_child(n))
            insert(parsed_->restore(QString::fromUtf8(cmark_node_get_url(n))), format, st);
        else if (!cmark_node_first_child(n))
            text(literalOf(n), format, st);
    }
    cmark_iter_free(it);
}

// Each level passes a changed copy of the format down, so styles add up: strong inside emphasis is
// both bold and italic. The depth lives in the paragraph's state and counts nesting, not siblings.
void AnswerRenderer::inlines(cmark_node *parent, const QTextCharFormat &format, Inline &st) {
    if (st.depth >= maxInlineDepth) {
        flatInlines(parent, format, st);
        return;
    }
    ++st.depth;
    for (cmark_node *n = cmark_node_first_child(parent); n; n = cmark_node_next(n)) {
        if (inlineLeaf(n, format, st)) continue;
        switch (cmark_node_get_type(n)) {
        case CMARK_NODE_EMPH: {
            QTextCharFormat f = format;
            f.setFontItalic(true);
            inlines(n, f, st);
            break;
        }
        case CMARK_NODE_STRONG: {
            QTextCharFormat f = format;
            f.setFontWeight(700);
            inlines(n, f, st);
            break;
        }
        case CMARK_NODE_LINK:
        case CMARK_NODE_IMAGE: {
            const bool image = cmark_node_get_type(n) == CMARK_NODE_IMAGE;
            const QString url = parsed_->restore(QString::fromUtf8(cmark_node_get_url(n)));
            QTextCharFormat f = format;
            f.setForeground(style_.link);
            f.setFontUnderline(true);
            f.setUnderlineColor(style_.link);
            f.setAnchor(true);
            f.setAnchorHref(url);
            // The kind tells links (1), images (2) and citations (3) apart where all of them carry
            // a target value.
            f.setProperty(TargetKind, image ? 2 : 1);
            f.setProperty(TargetValue, url);
            if (image) { // never loaded: its words stand in for it
                // The words are inserted without being split, so a citation or formula inside them
                // appears as its source. An image without words shows its address.
                const QString alt = plainText(n);
                insert(alt.isEmpty() ? url : alt, f, st);
            } else {
                inlines(n, f, st);
            }
            break;
        }
        default:
            if (extOf(n) == Ext::strikethrough) {
                QTextCharFormat f = format;
                f.setFontStrikeOut(true);
                inlines(n, f, st);
            } else if (cmark_node_first_child(n)) {
                inlines(n, format, st);
            } else {
                text(literalOf(n), format, st);
            }
        }
    }
    --st.depth;
}

QString AnswerRenderer::plainText(cmark_node *node) const {
    QString out;
    cmark_iter *it = cmark_iter_new(node);
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
        if (ev != CMARK_EVENT_ENTER) continue;
        cmark_node *n = cmark_iter_get_node(it);
        const cmark_node_type t = cmark_node_get_type(n);
        if (t == CMARK_NODE_TEXT || t == CMARK_NODE_CODE || t == CMARK_NODE_HTML_INLINE)
            out += parsed_->restore(literalOf(n));
        else if (t == CMARK_NODE_SOFTBREAK || t == CMARK_NODE_LINEBREAK)
            out += u' ';
    }
    cmark_iter_free(it);
    return out.trimmed();
}

// The parsed answer cuts the literal at its citations and formulas and calls back in text order,
// so each piece can be written at the cursor as it comes.
void AnswerRenderer::text(QStringView literal, const QTextCharFormat &format, Inline &st) {
    parsed_->split(
        literal, [&](QStringView plain) { insert(plain, format, st); },
        [&](const InlineToken &token) {
            if (token.kind == InlineToken::Kind::citation)
                citation(token, format, st);
            else
                formula(token, format, st);
        });
}

void AnswerRenderer::insert(QStringView view, const QTextCharFormat &format, Inline &st) {
    // Owns the converted text that `view` may point to from here on, so it has to live until the
    // function ends.
    QString restored;
    if (std::any_of(view.begin(), view.end(), [](QChar c) { return ParsedAnswer::isLiteral(c); }))
        view = restored = ParsedAnswer::unliteral(view.toString());
    QStringView text = view;
    if (st.afterDisplay) {
        // The rest of a paragraph after a display formula: a block of its own, without
        // the white space that led to it.
        qsizetype i = 0;
        while (i < text.size() && (text[i].isSpace() || text[i] == QChar::LineSeparator)) ++i;
        text = text.mid(i);
        // Mere white space opens no block. The state still says that a formula came last, so
        // paragraph() gives the space below it to the next block.
        if (text.isEmpty()) return;
        startBlock(st.paragraph, st.blockChars, Context{*st.ctx}, st.rtl);
        st.afterDisplay = false;
    }
    if (format.fontItalic() && containsRtl(text)) {
        // Arabic and Hebrew have no italics: slanted, they would only fall back to a
        // face that may lack their letters.
        QTextCharFormat upright = format;
        upright.setFontItalic(false);
        insertBreakable(text.toString(), upright);
    } else {
        insertBreakable(text.toString(), format);
    }
    st.hasContent = true;
}

// Puts zero-width spaces into long stretches without white space. If longRun were 100 and
// breakEvery 20, the first would come after 100 characters and the next after 120 and 140. The
// count carries on over calls as long as the cursor stands where the last call ended, so a stretch
// made of several styles is treated as one.
void AnswerRenderer::insertBreakable(const QString &text, const QTextCharFormat &format) {
    if (cursor_.position() != runEnd_) { // another block, or something between
        run_ = 0;
        runBroken_ = false;
    }
    std::optional<QTextCharFormat> unshapedFormat; // made when first needed: most text never is
    const auto unshaped = [&]() -> const QTextCharFormat & {
        if (!unshapedFormat) {
            unshapedFormat = format;
            unshapedFormat->setFontStyleStrategy(QFont::StyleStrategy(format.fontStyleStrategy() | QFont::PreferNoShaping));
        }
        return *unshapedFormat;
    };
    qsizetype from = 0;
    bool alike = true; // whether [from, i) looks the same unshaped
    // Writes what has been collected up to `to`. Text is drawn unshaped only once its stretch has
    // a break in it and every character in the piece looks the same that way. A text that goes in
    // whole is passed on without a copy.
    const auto flush = [&](qsizetype to) {
        if (to > from) cursor_.insertText(from == 0 && to == text.size() ? text : text.mid(from, to - from),
                                          runBroken_ && alike ? unshaped() : format);
        from = to;
        alike = true;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isSpace() || c == QChar(0x200B)) {
            // The stretch ends here, and what follows is to have its ordinary shaping back, so the
            // piece must be written before the state changes.
            if (runBroken_) flush(i);
            run_ = 0;
            runBroken_ = false;
            continue;
        }
        if (runBroken_) alike = alike && looksAlikeUnshaped(c);
        ++run_;
        // Not inside a surrogate pair, nor before a combining mark, nor between letters
        // that join (the break splits what Qt shapes together) unless none come apart.
        if (run_ < longRun || c.isHighSurrogate() || (i + 1 < text.size() && text[i + 1].isMark())) continue;
        // Between joined letters the break waits for a better place, up to a limit. With 100, 20
        // and a joinedBreakEvery of 60, counting restarts at 80 after a break and runs to 140, so
        // such letters are split after 60 characters at the latest.
        if (run_ < longRun - breakEvery + joinedBreakEvery && joinsAcross(text, i)) continue;
        // Must be chosen before flush(), which sets `alike` back to true: the break takes the
        // format of the text just before it.
        QTextCharFormat added = runBroken_ && alike ? unshaped() : format;
        flush(i + 1);
        // The mark tells an added break from a zero-width space that the answer itself contains.
        added.setProperty(AddedBreak, true);
        cursor_.insertText(QString(QChar(0x200B)), added);
        run_ = longRun - breakEvery;
        runBroken_ = true;
    }
    flush(text.size());
    runEnd_ = cursor_.position();
}

// If no number has a source, the whole token is shown as written. Otherwise each number stands
// alone: with a source for 1 but not for 2, the pair becomes a chip for 1 followed by "[2]".
void AnswerRenderer::citation(const InlineToken &token, const QTextCharFormat &format, Inline &st) {
    bool any = false;
    for (qint64 n : token.numbers) any = any || sources_.find(n);
    if (!any) {
        insert(token.source, format, st);
        return;
    }
    for (qint64 n : token.numbers) {
        if (!sources_.find(n)) {
            insert(QStringLiteral("[%1]").arg(n), format, st);
            continue;
        }
        // The chip starts from the surrounding format and drops what would make it part of a link
        // or struck-out text. The document's text holds one replacement character for it, so its
        // number, font and colours travel in the format.
        QTextCharFormat chip = format;
        chip.setObjectType(CitationObject);
        chip.setFontUnderline(false);
        chip.setFontStrikeOut(false);
        chip.setAnchor(false);
        chip.clearProperty(QTextFormat::AnchorHref);
        chip.clearBackground();
        chip.setProperty(TargetKind, 3);
        chip.setProperty(TargetValue, n);
        chip.setProperty(SourceText, QStringLiteral("[%1]").arg(n));
        chip.setProperty(ChipFont, style_.chip.font());
        chip.setProperty(ChipText, style_.chipText);
        chip.setProperty(ChipFill, style_.chipBackground);
        insert(QString(QChar::ObjectReplacementCharacter), chip, st);
    }
}

void AnswerRenderer::formula(const InlineToken &token, const QTextCharFormat &format, Inline &st) {
    // The source shows until the picture is ready; its line breaks stay in its block.
    QString shown = token.source;
    shown.replace(u'\n', QChar::LineSeparator);
    if (!token.math.display) {
        insert(shown, format, st);
        const int end = cursor_.position();
        QTextCursor source(&doc_);
        source.setPosition(end - int(shown.size()));
        source.setPosition(end, QTextCursor::KeepAnchor);
        if (records_.onFormula) records_.onFormula(token, source, false);
        return;
    }
    // Display math: a centred block of its own, 6 above and below.
    QTextBlockFormat f = st.paragraph;
    f.setProperty(Role, int(BlockRole::mathDisplay));
    f.setAlignment(Qt::AlignHCenter);
    f.clearProperty(QTextFormat::HeadingLevel);
    // The second test matters when two display formulas follow each other: hasContent is false
    // after the first, yet its block is taken and the next formula needs a new one.
    if (!st.hasContent && !st.afterDisplay) {
        // Nothing written in the paragraph's block yet: it becomes the formula's block.
        QTextBlockFormat current = cursor_.blockFormat();
        current.clearProperty(QTextFormat::HeadingLevel);
        // This block has already taken the gap to the block before, so the formula's margin is
        // added to it. A block opened further down sets the margin by itself.
        current.setTopMargin(cursor_.blockFormat().topMargin() + AnswerStyle::mathMargin);
        current.setAlignment(Qt::AlignHCenter);
        current.setProperty(Role, int(BlockRole::mathDisplay));
        cursor_.setBlockFormat(current);
    } else {
        f.setTopMargin(AnswerStyle::mathMargin);
        startBlock(f, st.blockChars, Context{*st.ctx}, st.rtl);
    }
    const int start = cursor_.position();
    // Inserted directly, so that no breaks are added to the source and the paragraph does not
    // count as having text.
    cursor_.insertText(shown, format);
    QTextCursor source(&doc_);
    source.setPosition(start);
    source.setPosition(cursor_.position(), QTextCursor::KeepAnchor);
    if (records_.onFormula) records_.onFormula(token, source, true);
    st.hasContent = false;
    // The next text opens a block of its own below the formula, and that block takes the margin
    // set here.
    st.afterDisplay = true;
    st.paragraph.setTopMargin(AnswerStyle::mathMargin);
}

// ---- Code blocks

int AnswerRenderer::shownLines(int lineCount, bool expanded) {
    // With foldLines at 12, a folded block of 40 lines shows 12; one of exactly 12 lines is not
    // folded.
    return (expanded || lineCount <= foldLines) ? lineCount : foldLines;
}

QTextCharFormat AnswerRenderer::codeChars() const {
    return AnswerStyle::charFormat(style_.code);
}

// Code lines run left to right whatever the direction around them. The quote ids are repeated on
// each line because these blocks do not pass through startBlock().
QTextBlockFormat AnswerRenderer::codeLineFormat(const CodeRecord &r, bool first, bool wrap) const {
    QTextBlockFormat f;
    f.setProperty(Role, int(BlockRole::codeLine));
    f.setLineHeight(style_.code.size * style_.code.height, QTextBlockFormat::FixedHeight);
    f.setLeftMargin(r.left + AnswerStyle::codePadding);
    f.setRightMargin(r.right + AnswerStyle::codePadding);
    f.setLayoutDirection(Qt::LeftToRight);
    f.setNonBreakableLines(!wrap);
    if (first) f.setTopMargin(AnswerStyle::codeTopPadding);
    if (!r.quoteIds.isEmpty()) f.setProperty(QuoteIds, quoteList(r.quoteIds));
    return f;
}

QTextBlockFormat AnswerRenderer::codeFooterFormat(const CodeRecord &r) const {
    QTextBlockFormat f;
    f.setProperty(Role, int(BlockRole::codeFooter));
    // Counts all lines, not those shown, so an expanded block keeps the room for folding it again.
    const bool foldable = r.lines.size() > foldLines;
    f.setLineHeight(AnswerStyle::codeScrollStrip + (foldable ? AnswerStyle::codeFoldHeight : 0),
                    QTextBlockFormat::FixedHeight);
    f.setLeftMargin(r.left);
    f.setRightMargin(r.right);
    if (!r.quoteIds.isEmpty()) f.setProperty(QuoteIds, quoteList(r.quoteIds));
    return f;
}

// Cuts coloured spans at newlines, one list for each line. A red "a\nb" followed by a blue "c"
// gives red "a", then red "b" and blue "c". Even without spans there is one empty line, and a
// newline at the end adds another.
QList<HighlightSpans> spansByLine(const HighlightSpans &spans) {
    QList<HighlightSpans> lines(1);
    for (const HighlightSpan &span : spans) {
        qsizetype start = 0;
        for (qsizetype nl; (nl = span.text.indexOf(u'\n', start)) >= 0; start = nl + 1) {
            if (nl > start) lines.last().append({span.text.mid(start, nl - start), span.color});
            lines.append(HighlightSpans());
        }
        if (start < span.text.size()) lines.last().append({span.text.mid(start), span.color});
    }
    return lines;
}

void AnswerRenderer::writeCodeText(QTextCursor &c, const CodeRecord &r, int line, const QTextCharFormat &chars) {
    const QString &text = r.lines[line];
    qsizetype at = 0;
    // Highlighting may cover fewer lines than the record has; lines beyond it are written in the
    // plain code format.
    if (line < r.lineSpans.size()) {
        QTextCharFormat coloured = chars;
        for (const HighlightSpan &span : r.lineSpans[line]) {
            // Spans of an earlier text of the line colour only what still reads the same.
            if (QStringView(text).mid(at, span.text.size()) != span.text) break;
            // One format is reused for all spans, so a span without a colour must set the base
            // colour again or it would take over the one before.
            coloured.setForeground(span.color.isValid() ? QBrush(span.color) : chars.foreground());
            c.insertText(span.text, coloured);
            at += span.text.size();
        }
    }
    if (at < text.size()) c.insertText(text.mid(at), chars);
}

// Recolours a line that is already in the document without touching its text. The block must hold
// exactly the record's text for that line, as positions are counted from the block's start. The
// part behind the last matching span is set back to the plain format.
void AnswerRenderer::colorCodeLine(const QTextBlock &block, const CodeRecord &r, int line, const QTextCharFormat &chars) {
    const QString &text = r.lines[line];
    QTextCursor c(block);
    qsizetype at = 0;
    if (line < r.lineSpans.size()) {
        QTextCharFormat coloured = chars;
        for (const HighlightSpan &span : r.lineSpans[line]) {
            if (QStringView(text).mid(at, span.text.size()) != span.text) break;
            coloured.setForeground(span.color.isValid() ? QBrush(span.color) : chars.foreground());
            c.setPosition(block.position() + int(at));
            c.setPosition(block.position() + int(at + span.text.size()), QTextCursor::KeepAnchor);
            c.setCharFormat(coloured);
            at += span.text.size();
        }
    }
    if (at < text.size()) {
        c.setPosition(block.position() + int(at));
        c.setPosition(block.position() + int(text.size()), QTextCursor::KeepAnchor);
        c.setCharFormat(chars);
    }
}

void AnswerRenderer::insertCodeLine(const CodeRecord &r, int line, bool wrap) {
    const QTextCharFormat chars = codeChars();
    cursor_.insertBlock(codeLineFormat(r, line == 0, wrap), chars);
    writeCodeText(cursor_, r, line, chars);
}

void AnswerRenderer::insertCodeFooter(const CodeRecord &r) {
    cursor_.insertBlock(codeFooterFormat(r), codeChars());
}

// Writes a header block, the shown lines and a footer block, then appends the record. Its index is
// the number of code blocks before it, which also finds its interface state.
void AnswerRenderer::codeBlock(const QString &language, const QStringList &lines, Context &ctx) {
    const int index = int(records_.codes->size());
    // The list of interface states grows but is not reset, so a code block that is written again
    // at the same index keeps its fold and wrap settings.
    if (records_.codeUi->size() <= index) records_.codeUi->resize(index + 1);
    const CodeUi &ui = (*records_.codeUi)[index];

    CodeRecord r;
    r.language = language;
    r.lines = lines;
    r.left = ctx.left;
    r.right = ctx.right;
    r.rtl = ctx.rtl;
    r.quoteIds = ctx.quoteIds;
    if (records_.onCode) records_.onCode(index, r);

    QTextBlockFormat header;
    header.setProperty(Role, int(BlockRole::codeHeader));
    header.setLineHeight(AnswerStyle::codeHeaderHeight, QTextBlockFormat::FixedHeight);
    header.setTopMargin(AnswerStyle::codeMargin);
    startBlock(header, codeChars(), ctx, false);
    r.header = QTextCursor(cursor_.block());
    // The header block is empty, so its start is also the place where the first line is inserted.
    // Without this the cursor would move along into the code.
    r.header.setKeepPositionOnInsert(true);

    const int shown = shownLines(int(lines.size()), ui.expanded);
    for (int i = 0; i < shown; ++i) insertCodeLine(r, i, ui.wrap);
    insertCodeFooter(r);
    r.footer = QTextCursor(cursor_.block());
    r.footer.setKeepPositionOnInsert(true);
    records_.codes->append(std::move(r));
    after_ = AnswerStyle::codeMargin;
}

void AnswerRenderer::syncCodeLines(int index, int oldCount, bool lastChanged) {
    CodeRecord &r = (*records_.codes)[index];
    const CodeUi &ui = (*records_.codeUi)[index];
    const int newCount = int(r.lines.size());
    int shown = shownLines(oldCount, ui.expanded);
    const int wanted = shownLines(newCount, ui.expanded);
    const QTextCharFormat chars = codeChars();

    while (shown > wanted) { // a partial last line went away
        const QTextBlock last = r.footer.block().previous();
        QTextCursor c(&doc_);
        // Starts one position earlier, at the separator before the line, so that the whole block
        // goes and not just its text.
        c.setPosition(last.position() - 1);
        c.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
        c.removeSelectedText();
        --shown;
    }
    // The line that changed was the last of the old ones. If it is folded away or was just
    // removed, there is nothing to rewrite.
    if (lastChanged && oldCount >= 1 && oldCount - 1 < shown) {
        const QTextBlock last = r.footer.block().previous();
        QTextCursor c(&doc_);
        c.setPosition(last.position());
        // The block's length includes its separator. Leaving that out empties the line but keeps
        // the block and its format.
        c.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
        c.removeSelectedText();
        writeCodeText(c, r, oldCount - 1, chars);
    }
    if (shown < wanted) {
        cursor_ = QTextCursor(&doc_);
        // One before the footer is the end of the block ahead of it. Lines inserted there push the
        // footer down and its cursor moves with it.
        cursor_.setPosition(r.footer.block().position() - 1);
        for (int i = shown; i < wanted; ++i) insertCodeLine(r, i, ui.wrap);
    }
    // The footer's height depends on whether the block can be folded at all, so it changes only
    // when the count crosses the limit.
    if ((oldCount > foldLines) != (newCount > foldLines)) {
        QTextCursor c(r.footer.block());
        c.setBlockFormat(codeFooterFormat(r));
    }
}

// Writes all lines and the footer again from the record, as is needed when folding or wrapping has
// changed. The header block stays, and so do the blocks after the code.
void AnswerRenderer::rewriteCode(int index) {
    CodeRecord &r = (*records_.codes)[index];
    const CodeUi &ui = (*records_.codeUi)[index];
    const QTextBlock header = r.header.block();
    const QTextBlock footer = r.footer.block();
    // Removing from the end of the (empty) header block takes its format with it: Qt
    // keeps the footer's. The header gets its own back.
    const QTextBlockFormat headerFormat = header.blockFormat();
    const QTextCharFormat headerChars = header.charFormat();
    QTextCursor c(&doc_);
    // Selects from the end of the header's text to the end of the footer's text. The footer's
    // separator is left and now ends the header block.
    c.setPosition(header.position() + header.length() - 1);
    c.setPosition(footer.position() + footer.length() - 1, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    c.setBlockFormat(headerFormat);
    c.setBlockCharFormat(headerChars);
    cursor_ = c;
    const int shown = shownLines(int(r.lines.size()), ui.expanded);
    for (int i = 0; i < shown; ++i) insertCodeLine(r, i, ui.wrap);
    insertCodeFooter(r);
    // The old footer cursor fell back to the header when its block was removed, so the record gets
    // a new one.
    r.footer = QTextCursor(cursor_.block());
    r.footer.setKeepPositionOnInsert(true);
}

} // namespace answer

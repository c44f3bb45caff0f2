#include "nembrix_ai/features/chat/markdown/answer_document.h"

#include "nembrix_ai/features/chat/code/streaming_code_highlighter.h"
#include "nembrix_ai/features/chat/markdown/answer_document_shared.h"
#include "nembrix_ai/features/chat/markdown/answer_parser.h"
#include "nembrix_ai/features/chat/markdown/answer_renderer.h"
#include "nembrix_ai/features/chat/markdown/piece_breaks.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <climits>

#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>

using namespace answer;

namespace {

// A closing fence of `ch` at least `length` long, alone on its line.
bool closesFence(QStringView line, QChar ch, int length) {
    qsizetype i = 0;
    while (i < line.size() && i < 3 && line[i] == u' ') ++i;
    qsizetype run = 0;
    while (i + run < line.size() && line[i + run] == ch) ++run;
    if (run < length) return false;
    for (qsizetype k = i + run; k < line.size(); ++k)
        if (line[k] != u' ' && line[k] != u'\t') return false;
    return true;
}

// The first character of the line that starts at `at`, past its indent.
QChar markerAt(QStringView text, qsizetype at) {
    while (at < text.size() && (text[at] == u' ' || text[at] == u'\t')) ++at;
    return at < text.size() ? text[at] : QChar();
}

// A quote's line without content of its own: only markers and white space.
bool quoteBlank(QStringView line) {
    for (QChar c : line)
        if (c != u'>' && !c.isSpace()) return false;
    return true;
}

// A long paragraph streams in pieces (blocks of their own, each at least this long and
// ending where nextPieceStart allows) once it is twice as long: Qt lays a block out whole on
// every change, so the growing block stays short. Joined again once the paragraph ends.
constexpr qsizetype paragraphPiece = 600;

// Whether a run of `*` or `_` at [i, j) of a text can never open nor close emphasis:
// white space on both sides, or an underscore inside a word.
bool inertDelimiters(QStringView text, qsizetype i, qsizetype j) {
    if (i == 0 || j >= text.size()) return false; // the neighbours are in other nodes
    const QChar before = text[i - 1], after = text[j];
    if (before.isSpace() && after.isSpace()) return true;
    return text[i] == u'_' && before.isLetterOrNumber() && after.isLetterOrNumber();
}

// Whether a piece of a paragraph, parsed alone, is one paragraph that no later text can
// change: nothing in its words may still open or close an inline element (emphasis, a
// code span, a link, an autolink, a formula) with what comes after it, and it holds no
// display formula (a block of its own).
bool finalPiece(const ParsedAnswer &piece) {
    cmark_node *p = cmark_node_first_child(piece.root());
    if (!p || cmark_node_next(p) || cmark_node_get_type(p) != CMARK_NODE_PARAGRAPH) return false;
    for (const InlineToken &t : piece.tokens())
        if (t.kind == InlineToken::Kind::math && t.math.display) return false;
    bool final = true;
    cmark_iter *it = cmark_iter_new(p);
    for (cmark_event_type ev; final && (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
        if (ev != CMARK_EVENT_ENTER) continue;
        cmark_node *n = cmark_iter_get_node(it);
        const cmark_node_type type = cmark_node_get_type(n);
        if (type == CMARK_NODE_HTML_INLINE) final = false;
        if (type != CMARK_NODE_TEXT) continue;
        const QString text = QString::fromUtf8(cmark_node_get_literal(n));
        for (qsizetype i = 0; final && i < text.size(); ++i) {
            switch (text[i].unicode()) {
            case u'*':
            case u'_': {
                qsizetype j = i;
                while (j < text.size() && text[j] == text[i]) ++j;
                final = inertDelimiters(text, i, j);
                i = j - 1;
                break;
            }
            case u'`':
            case u'~':
            case u'[':
            case u']':
            case u'<':
            case u'$':
            case u'\\':
                final = false;
                break;
            default:
                break;
            }
        }
    }
    cmark_iter_free(it);
    return final;
}

QString stripIndent(QStringView line, int indent) {
    qsizetype i = 0;
    while (i < line.size() && i < indent && line[i] == u' ') ++i;
    return line.mid(i).toString();
}

} // namespace

// A text that is not the last one extended (the final text of a stream that the service
// wrote differently, a message that came back under another id): the blocks before the
// first difference stay when a final block starts there, and the rest is written anew.
std::optional<AnswerDocument::Change> AnswerDocument::rewriteFromDifference(const QString &markdown, bool streaming) {
    if (finals_.isEmpty() || references_ || isCut() || markdown.size() > maxShownLength || mayDefineReference(markdown))
        return std::nullopt;
    const qsizetype common = std::min(text_.size(), markdown.size());
    qsizetype same = 0;
    while (same < common && text_[same] == markdown[same]) ++same;
    // The block before a final start was final because of the first line from there (or
    // its first letter): the new text must hold that too.
    qsizetype i = finals_.size() - 1;
    for (; i >= 0; --i) {
        const Final &f = finals_[i];
        const qsizetype lineEnd = text_.indexOf(u'\n', f.offset);
        if (((lineEnd >= 0 && lineEnd < same) || (f.offset < same && (text_[f.offset].isLetter() || text_[f.offset] == u'>'))) &&
            f.settled <= same)
            break;
    }
    if (i < 0) return std::nullopt;
    const Final f = finals_[i];
    finals_.resize(i + 1);
    text_ = markdown;
    streaming_ = streaming;
    fence_.reset();
    fenceColors_.reset();
    open_.reset();
    stableEnd_ = f.offset;
    boundary_ = f.mark;
    boundary_.position = f.at.position();
    boundaryCursor_.setPosition(boundary_.position);
    if (codeUi_.size() > f.mark.codes) codeUi_.resize(f.mark.codes); // later code blocks start afresh
    return renderTail(streaming);
}

// Whether a block starts right after `position`: the document's last character ends its
// last block and starts none (a block that wrote nothing leaves its mark there).
bool AnswerDocument::startsNextBlock(int position) const {
    return position + 1 < doc_->characterCount() && doc_->characterAt(position) == QChar::ParagraphSeparator;
}

// Whether the tail's first block is the rest of the open block, as its first parts set it.
bool AnswerDocument::continuesOpen(const ParsedAnswer &parsed, QStringView tail) const {
    const OpenBlock &o = *open_;
    cmark_node *n = cmark_node_first_child(parsed.root());
    if (!n || parsed.blocks().isEmpty() || parsed.blocks().first().startLine != 0 || parsed.tokensAsText(0)) return false;
    if (o.joinTo) return cmark_node_get_type(n) == CMARK_NODE_PARAGRAPH && !cmark_node_next(n);
    if (o.continuation.inner) return continuesNested(parsed, tail);
    switch (o.continuation.kind) {
    case Continuation::Kind::list:
        if (cmark_node_get_type(n) != CMARK_NODE_LIST) return false;
        if (o.continuation.tight && !cmark_node_get_list_tight(n)) return false; // turned loose
        if (cmark_node_get_list_type(n) == CMARK_ORDERED_LIST)
            return o.delimiter == int(cmark_node_get_list_delim(n)) && o.bullet.isDigit();
        return markerAt(QStringView(text_), stableEnd_) == o.bullet;
    case Continuation::Kind::table: {
        const char *type = cmark_node_get_type_string(n);
        if (!type || qstrcmp(type, "table") != 0 || (!o.continuation.textRows && !o.table.currentTable()) ||
            cmark_gfm_extensions_get_table_columns(n) != o.columns || parsed.blocks().first().partLines.isEmpty() ||
            parsed.lineStarts().size() < 3)
            return false;
        // The parser reads a table of too many cells as text: all its rows count, the final too.
        const qsizetype atMost = ParsedAnswer::maxParsedCells / o.columns + 1;
        const QList<qsizetype> &starts = parsed.lineStarts();
        const int depth = ParsedAnswer::quoteMarkers(tail.mid(starts[1], starts[2] - starts[1]));
        const qsizetype rows = o.rows - 1 + ParsedAnswer::tableBodyLines(tail, starts[2], atMost, depth);
        return rows * o.columns <= ParsedAnswer::maxParsedCells;
    }
    case Continuation::Kind::quote:
        return cmark_node_get_type(n) == CMARK_NODE_BLOCK_QUOTE;
    case Continuation::Kind::paragraph:
        return cmark_node_get_type(n) == CMARK_NODE_PARAGRAPH;
    case Continuation::Kind::item:
        return false;
    }
    return false;
}

// The blocks at the start of `parsed` that nothing later can change: each is a closed
// fence, or a blank line separates it from the next block whose first line is complete
// or starts with a letter (a line that starts no block continues none after a blank) or
// with a quote's marker (a new quote after a blank, at no list item's indent).
int AnswerDocument::finalBlocks(const ParsedAnswer &parsed, QStringView tail, QList<qsizetype> *settled) {
    const QList<TopBlock> &blocks = parsed.blocks();
    const QList<qsizetype> &starts = parsed.lineStarts();
    const auto lineText = [&](int line) { return tail.mid(starts[line], starts[line + 1] - starts[line]); };
    // Per line, the first complete line from there on that ends the parser's count of a
    // table's rows (the count decides whether the table is read as one at all), for a
    // table outside quotes and for one anywhere; made when first needed.
    std::vector<int> endings[2];
    const auto endingFrom = [&](int line, bool outsideQuotes) {
        std::vector<int> &ending = endings[outsideQuotes];
        if (ending.empty()) {
            const int complete = int(starts.size()) - 1;
            ending.assign(size_t(complete) + 1, INT_MAX);
            for (int l = complete - 1; l >= 0; --l)
                ending[size_t(l)] = ParsedAnswer::endsTableRows(lineText(l), outsideQuotes ? 0 : INT_MAX) ? l : ending[size_t(l) + 1];
        }
        return ending[size_t(line)];
    };
    int k = 0;
    for (; k < blocks.size(); ++k) {
        qsizetype decided = 0;
        if (blocks[k].closedFence) {
            if (settled) settled->append(0);
            continue;
        }
        if (k + 1 >= blocks.size()) break;
        const int next = blocks[k + 1].startLine;
        if (parsed.lineBlank(next - 1)) {
            const qsizetype start = starts[next];
            const QChar first = start < tail.size() ? tail[start] : QChar();
            if (!parsed.lineComplete(next) && !first.isLetter() && first != u'>') break;
        } else {
            // The next block interrupts this one: it is final once the next one's first
            // line is complete (a table's delimiter row too: till then its header is the
            // paragraph's last line), and one with a table once a line that ends its rows
            // for the parser's count follows.
            int deciding = blocks[k + 1].kind == TopBlock::Kind::table ? next + 1 : next;
            if (!parsed.lineComplete(deciding)) break;
            if (blocks[k].delimiterRow) {
                // A table or paragraph at the top level is outside quotes.
                const bool outsideQuotes = blocks[k].kind == TopBlock::Kind::table || blocks[k].kind == TopBlock::Kind::other;
                const int ending = endingFrom(next, outsideQuotes);
                if (ending == INT_MAX) break;
                deciding = std::max(deciding, ending);
            }
            decided = starts[deciding + 1];
        }
        if (settled) settled->append(decided);
    }
    return k;
}

// Block `k` of the tail, when it is a paragraph long enough to stream in pieces: the
// pieces, each parsed alone, that it is written in. Every piece but the last is final
// (finalPiece), so a build of the same text finds the same pieces. None: one block.
AnswerDocument::Pieces AnswerDocument::paragraphPieces(const ParsedAnswer &parsed, const QString &tail, int k,
                                                       qsizetype nestedFrom) const {
    Pieces out;
    cmark_node *node = cmark_node_first_child(parsed.root());
    for (int i = 0; i < k && node; ++i) node = cmark_node_next(node);
    if (nestedFrom < 0 && (!node || cmark_node_get_type(node) != CMARK_NODE_PARAGRAPH)) return out;
    const TopBlock &b = parsed.blocks()[k];
    const QList<qsizetype> &starts = parsed.lineStarts();
    const qsizetype from = nestedFrom >= 0 ? nestedFrom : starts[b.startLine];
    const qsizetype to = nestedFrom >= 0 ? tail.size() : b.endLine + 1 < starts.size() ? starts[b.endLine + 1] : tail.size();
    const bool continued = k == 0 && open_ && nestedFrom < 0;
    if (continued) {
        const Continuation *c = &open_->continuation;
        while (c->inner) c = c->inner.get();
        out.rtl = c->rtl;
    }
    qsizetype at = from;
    for (;;) {
        const qsizetype cut =
            nextPieceStart(tail, at, at + paragraphPiece, to - paragraphPiece, paragraphPiece, 2 * AnswerRenderer::longRun);
        if (cut < 0) break;
        ParsedAnswer piece = ParsedAnswer::parse(tail.mid(at, cut - at), citations_);
        if (!finalPiece(piece)) break;
        if (at == from && !continued) {
            // The paragraph's direction: its first piece must settle it.
            const std::optional<bool> rtl = AnswerRenderer::textDirection(cmark_node_first_child(piece.root()));
            if (!rtl) break;
            out.rtl = *rtl;
        }
        out.parsed.push_back(std::move(piece));
        out.cuts.append(cut);
        at = cut;
    }
    if (out.cuts.isEmpty()) return {};
    ParsedAnswer last = ParsedAnswer::parse(tail.mid(at, to - at), citations_);
    cmark_node *p = cmark_node_first_child(last.root());
    if (!p || cmark_node_next(p) || cmark_node_get_type(p) != CMARK_NODE_PARAGRAPH) return {};
    out.parsed.push_back(std::move(last));
    out.from = from;
    return out;
}

// The paragraph's pieces but the last are final: the paragraph stays open for the rest.
void AnswerDocument::keepPieces(const Pieces &pieces, int k, qsizetype base, const Mark &start, const Mark &last) {
    if (!(k == 0 && open_)) {
        OpenBlock o;
        o.continuation.kind = Continuation::Kind::paragraph;
        o.continuation.rtl = pieces.rtl;
        o.start = base + pieces.from;
        o.mark = start;
        o.at = QTextCursor(doc_);
        o.at.setPosition(start.position);
        o.at.setKeepPositionOnInsert(true); // blocks written at its place come after it
        open_ = std::move(o);
    }
    stableEnd_ = base + pieces.cuts.last();
    boundary_ = last;
    if (!boundary_.reuse && startsNextBlock(boundary_.position)) {
        boundary_.position += 1;
        boundary_.reuse = true;
    }
    boundaryCursor_.setPosition(boundary_.position);
}

// Inside the first trailing block, the parts that nothing later can change become part
// of the stable text, and the block stays open for the rest.
void AnswerDocument::keepFinalParts(const ParsedAnswer &parsed, int k, qsizetype base, const QList<Mark> &marks,
                                    const QList<Mark> &parts) {
    const TopBlock &b = parsed.blocks()[k];
    if (b.kind == TopBlock::Kind::other) return;
    cmark_node *node = cmark_node_first_child(parsed.root());
    for (int i = 0; i < k; ++i) node = cmark_node_next(node);
    QList<cmark_node *> kids;
    for (cmark_node *c = cmark_node_first_child(node); c; c = cmark_node_next(c)) kids.append(c);
    const QList<int> &lines = b.partLines;
    const int n = int(kids.size());
    if (n != lines.size() || n < 2) return;
    const bool continued = k == 0 && open_;

    // The first part that may still change.
    int j = 0;
    switch (b.kind) {
    case TopBlock::Kind::list:
        if (parts.size() != n) return;
        j = parsed.lineComplete(lines[n - 1]) ? n - 1 : n - 2;
        break;
    case TopBlock::Kind::table:
        j = n - 1; // a row is final once the next one starts
        break;
    case TopBlock::Kind::quote: {
        if (parts.size() != n) return;
        const auto lineText = [&](int line) {
            const qsizetype from = parsed.lineStarts()[line];
            const qsizetype to = line + 1 < parsed.lineStarts().size() ? parsed.lineStarts()[line + 1] : text_.size() - base;
            return QStringView(text_).mid(base + from, to - from);
        };
        while (j + 1 < n && lines[j + 1] > lines[j] && quoteBlank(lineText(lines[j + 1] - 1)) &&
               parsed.lineComplete(lines[j + 1]))
            ++j;
        break;
    }
    case TopBlock::Kind::other:
        return;
    }
    // A continued table's first row is its header, final already.
    if (j < (continued && b.kind == TopBlock::Kind::table ? 2 : 1)) return;
    // A table's rows beyond its budget of cells were written as lines of text after it,
    // each after a part mark; the first of them is the first row in `n - parts.size()`.
    const int firstTextRow = b.kind == TopBlock::Kind::table ? n - int(parts.size()) : n;
    const bool textRows = b.kind == TopBlock::Kind::table && j >= firstTextRow;

    OpenBlock o;
    if (continued) {
        o = *open_;
        if (o.continuation.inner) { // its open part is final: the block goes on at its level
            o.continuation.inner.reset();
            o.prelude.clear();
        }
    } else {
        // The block's direction must be settled by its final parts.
        std::optional<bool> rtl;
        for (int i = 0; i < j && !rtl; ++i) rtl = AnswerRenderer::textDirection(kids[i]);
        if (!rtl) return;
        o.continuation.rtl = *rtl;
        o.start = base + parsed.lineStarts()[b.startLine];
        o.mark = marks[k];
        o.at = QTextCursor(doc_);
        o.at.setPosition(marks[k].position);
        o.at.setKeepPositionOnInsert(true); // blocks written at its place come after it
        switch (b.kind) {
        case TopBlock::Kind::list:
            o.continuation.kind = Continuation::Kind::list;
            o.continuation.tight = cmark_node_get_list_tight(node);
            if (!o.continuation.tight) { // loose for good only by a blank line before an item that stays
                bool blank = false;
                for (int i = 1; i <= j && !blank; ++i) blank = parsed.lineBlank(lines[i] - 1);
                if (!blank) return;
            }
            o.continuation.number = cmark_node_get_list_start(node);
            o.delimiter = int(cmark_node_get_list_delim(node));
            o.bullet = markerAt(QStringView(text_), base + parsed.lineStarts()[b.startLine]);
            break;
        case TopBlock::Kind::table: {
            if (lines[1] < b.startLine + 2) return;
            o.continuation.kind = Continuation::Kind::table;
            o.prelude = text_.mid(o.start, base + parsed.lineStarts()[b.startLine + 2] - o.start);
            o.columns = cmark_gfm_extensions_get_table_columns(node);
            if (firstTextRow == 0) break; // no cells at all: no table
            QTextCursor in(doc_);
            in.setPosition((parts.isEmpty() ? marks[k + 1] : parts.first()).position - 1); // the table's end
            QTextTable *t = in.currentTable();
            if (!t) return;
            while (QTextTable *previous = previousChunk(doc_, t)) t = previous;
            o.table = QTextCursor(doc_);
            o.table.setPosition(t->firstPosition());
            o.table.setKeepPositionOnInsert(true);
            break;
        }
        case TopBlock::Kind::quote:
            o.continuation.kind = Continuation::Kind::quote;
            o.continuation.quote = marks[k].quotes;
            break;
        case TopBlock::Kind::other:
            return;
        }
    }
    switch (b.kind) {
    case TopBlock::Kind::list:
        o.continuation.number += j;
        break;
    case TopBlock::Kind::table:
        o.rows += continued ? j - 1 : j;
        break;
    default:
        break;
    }
    open_ = std::move(o);
    stableEnd_ = base + parsed.lineStarts()[lines[j]];
    if (b.kind == TopBlock::Kind::table && !textRows) {
        // The trailing rows are taken out of the table and written again; the trailing
        // blocks (and rows written as text) start after it.
        boundary_ = parts.isEmpty() ? marks[k + 1] : parts.first();
    } else {
        if (textRows) open_->continuation.textRows = true;
        boundary_ = parts[textRows ? j - firstTextRow : j];
        if (!boundary_.reuse && startsNextBlock(boundary_.position)) {
            boundary_.position += 1;
            boundary_.reuse = true;
        }
    }
    boundaryCursor_.setPosition(boundary_.position);
}

// The lists, items and quotes on the open path of block `k` (its last part, that one's
// last part, ...), each with no marks yet.
AnswerDocument::NestedParts AnswerDocument::nestedPath(const ParsedAnswer &parsed, int k) {
    NestedParts out;
    if (k >= parsed.blocks().size()) return out;
    cmark_node *node = cmark_node_first_child(parsed.root());
    for (int i = 0; i < k && node; ++i) node = cmark_node_next(node);
    for (int l = 0; node && l < parsed.blocks()[k].path.size(); ++l, node = cmark_node_last_child(node))
        out.insert(node, {});
    return out;
}

// Whether the tail goes on as the open block's nested parts began: at each level the same
// kind of list (marker, delimiter, not turned loose), item or quote, its first part the
// open one.
bool AnswerDocument::continuesNested(const ParsedAnswer &parsed, QStringView tail) const {
    const int preludeLines = int(open_->prelude.count(u'\n'));
    if (parsed.lineStarts().size() <= preludeLines) return false;
    cmark_node *node = cmark_node_first_child(parsed.root());
    for (const Continuation *c = &open_->continuation; c; c = c->inner.get()) {
        if (!node) return false;
        switch (c->kind) {
        case Continuation::Kind::list: {
            if (cmark_node_get_type(node) != CMARK_NODE_LIST) return false;
            if (c->tight && !cmark_node_get_list_tight(node)) return false; // turned loose
            const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
            if (ordered != c->bullet.isDigit()) return false;
            if (ordered && c->delimiter != int(cmark_node_get_list_delim(node))) return false;
            // A first item that follows the open one starts this list only with its marker.
            if (!ordered && !c->inner) {
                qsizetype at = parsed.lineStarts()[preludeLines];
                while (at < tail.size() && (tail[at] == u' ' || tail[at] == u'\t' || tail[at] == u'>')) ++at;
                if (at >= tail.size() || tail[at] != c->bullet) return false;
            }
            node = cmark_node_first_child(node);
            break;
        }
        case Continuation::Kind::item: {
            if (cmark_node_get_type(node) != CMARK_NODE_ITEM) return false;
            cmark_node *stand = cmark_node_first_child(node);
            if (!stand || cmark_node_get_type(stand) != CMARK_NODE_HTML_BLOCK) return false;
            node = cmark_node_next(stand);
            if (!node && c->inner) return false;
            break;
        }
        case Continuation::Kind::quote:
            if (cmark_node_get_type(node) != CMARK_NODE_BLOCK_QUOTE) return false;
            node = cmark_node_first_child(node);
            break;
        case Continuation::Kind::table:
        case Continuation::Kind::paragraph:
            return false;
        }
    }
    return true;
}

// The levels of block `k`'s open path from its top, as far as each one's open part is its
// last: the parts before it are final.
QList<AnswerDocument::NestedStep> AnswerDocument::nestedSteps(const ParsedAnswer &parsed, const QString &tail,
                                                              int k) const {
    using Level = TopBlock::Level;
    QList<NestedStep> steps;
    if (k >= parsed.blocks().size()) return steps;
    const TopBlock &b = parsed.blocks()[k];
    const QList<qsizetype> &starts = parsed.lineStarts();
    const auto lineText = [&](int line) {
        const qsizetype to = line + 1 < starts.size() ? starts[line + 1] : tail.size();
        return QStringView(tail).mid(starts[line], to - starts[line]);
    };
    cmark_node *node = cmark_node_first_child(parsed.root());
    for (int i = 0; i < k && node; ++i) node = cmark_node_next(node);
    const Continuation *old = k == 0 && open_ ? &open_->continuation : nullptr;
    for (int l = 0; l < b.path.size() && node; ++l) {
        const Level &level = b.path[l];
        NestedStep s;
        s.node = node;
        s.old = old;
        for (cmark_node *c = cmark_node_first_child(node); c; c = cmark_node_next(c)) s.kids.append(c);
        const QList<int> &lines = level.partLines;
        const int n = int(s.kids.size());
        if (n != lines.size() || n < 1) break;
        s.first = old && level.kind == Level::Kind::item ? 1 : 0;
        // Whether the last part's first line has a list item's marker and a letter after it:
        // no longer a line that could go on with the part before.
        const auto startsItem = [&] {
            const QStringView line = lineText(lines[n - 1]);
            qsizetype i = level.lastColumn;
            if (i < 0 || i >= line.size()) return false;
            if (line[i] == u'-' || line[i] == u'+' || line[i] == u'*') {
                ++i;
            } else {
                while (i < line.size() && line[i].isDigit()) ++i;
                if (i == level.lastColumn || i >= line.size() || (line[i] != u'.' && line[i] != u')')) return false;
                ++i;
            }
            const qsizetype marker = i;
            while (i < line.size() && line[i] == u' ') ++i;
            return i > marker && i - marker <= 4 && i < line.size() && line[i].isLetter();
        };
        if (level.kind == Level::Kind::list) {
            // An item is final once the next one's first line is complete or starts so.
            s.open = n == 1 || parsed.lineComplete(lines[n - 1]) || startsItem() ? n - 1 : n - 2;
        } else {
            // A block is final once a blank line and the next one's first line follow, or
            // once a list or a quote started after it.
            s.open = s.first;
            while (s.open + 1 < n && lines[s.open + 1] > lines[s.open] && quoteBlank(lineText(lines[s.open + 1] - 1)) &&
                   parsed.lineComplete(lines[s.open + 1]))
                ++s.open;
            const cmark_node_type last = cmark_node_get_type(s.kids[n - 1]);
            // (A quote's marker starts it whatever follows.)
            if (s.open < n - 1 && n - 1 > s.first && lines[n - 1] > lines[n - 2] &&
                (last == CMARK_NODE_BLOCK_QUOTE ||
                 (last == CMARK_NODE_LIST && (parsed.lineComplete(lines[n - 1]) || startsItem()))))
                s.open = n - 1;
            // Nor does a paragraph that starts with a letter right where the quote's or the
            // item's blocks start, after a blank line, while its first line grows.
            const qsizetype c = level.lastColumn;
            if (s.open == n - 2 && n - 1 > s.first && last == CMARK_NODE_PARAGRAPH && c >= 1 && lines[n - 1] > lines[n - 2] &&
                quoteBlank(lineText(lines[n - 1] - 1))) {
                const QStringView line = lineText(lines[n - 1]);
                const bool start = level.kind == Level::Kind::quote
                                       ? line[c - 1] == u'>' || (c >= 2 && line[c - 1] == u' ' && line[c - 2] == u'>')
                                       : c == level.contentColumn;
                if (start && c < line.size() && line[c].isLetter()) s.open = n - 1;
            }
        }
        if (s.open < 0) break;
        steps.append(s);
        if (s.open != n - 1) break; // the open part is not the last: nothing deeper is open alone
        // The next level went on so far when its node is the open part that went on.
        old = old && old->inner && s.open == s.first ? old->inner.get() : nullptr;
        node = s.kids[n - 1];
    }
    return steps;
}

// The chain of continuations from the top down to `level` of `steps`, going on from that
// level's open part; the directions of new levels must be settled by their final parts,
// those of a level inside them, or else `rtl`. Parsed again, the text from there needs
// its open list items opened: a line for each with the item's marker and a placeholder
// block (the prelude).
std::optional<AnswerDocument::NestedOpen> AnswerDocument::nestedOpen(const ParsedAnswer &parsed, const QString &tail,
                                                                     int k, qsizetype base, const QList<Mark> &marks,
                                                                     const NestedParts &nested,
                                                                     const QList<NestedStep> &steps, int level,
                                                                     std::optional<bool> rtl) const {
    using Level = TopBlock::Level;
    const TopBlock &b = parsed.blocks()[k];
    const QList<qsizetype> &starts = parsed.lineStarts();
    for (int l = 0; l <= level; ++l)
        if (nested.value(steps[l].node).size() != steps[l].kids.size()) return std::nullopt;
    std::shared_ptr<Continuation> inner;
    QStringList prelude;
    std::optional<bool> below = rtl; // the first strong direction in the final parts from a level down
    for (int l = level; l >= 0; --l) {
        const NestedStep &s = steps[l];
        const Level &path = b.path[l];
        std::optional<bool> found;
        for (int i = 0; i < s.open && !found; ++i) found = AnswerRenderer::textDirection(s.kids[i]);
        if (!found) found = below;
        below = found;
        auto c = std::make_shared<Continuation>();
        if (s.old) {
            *c = *s.old;
        } else if (path.kind == Level::Kind::list) {
            if (!found) return std::nullopt;
            c->kind = Continuation::Kind::list;
            c->rtl = *found;
            c->tight = cmark_node_get_list_tight(s.node);
            // Loose for good only by a blank line before an item, or between blocks of the
            // open item, that are there to stay (a blank line before the open item's last
            // block may yet turn out to be inside a nested list).
            const auto blankBefore = [&](const QList<int> &lines, int i) {
                const int line = lines[i] - 1;
                const qsizetype to = line + 1 < starts.size() ? starts[line + 1] : tail.size();
                return line >= 0 && quoteBlank(QStringView(tail).mid(starts[line], to - starts[line]));
            };
            bool blank = c->tight;
            for (int i = 1; i <= s.open && !blank; ++i) blank = blankBefore(path.partLines, i);
            if (l < level)
                for (int i = 1; i <= steps[l + 1].open - (l + 1 == level ? 1 : 0) && !blank; ++i)
                    blank = blankBefore(b.path[l + 1].partLines, i);
            if (!blank) return std::nullopt;
            c->number = cmark_node_get_list_start(s.node);
            c->bullet = path.bullet;
            c->delimiter = int(cmark_node_get_list_delim(s.node));
            if ((cmark_node_get_list_type(s.node) == CMARK_ORDERED_LIST) != c->bullet.isDigit()) return std::nullopt;
        } else if (path.kind == Level::Kind::quote) {
            if (!found) return std::nullopt;
            c->kind = Continuation::Kind::quote;
            c->rtl = *found;
            // Its record is the first one the mark before it does not count.
            c->quote = l == 0 ? marks[k].quotes : nested.value(steps[l - 1].node).last().quotes;
        } else {
            c->kind = Continuation::Kind::item;
        }
        if (path.kind == Level::Kind::list) c->number += s.open;
        if (path.kind == Level::Kind::item) {
            // The item's first line up to its first block opens it again; a block of no
            // height stands in for what it holds so far.
            if (l == 0 || path.contentColumn < 0) return std::nullopt;
            const int line = b.path[l - 1].partLines[steps[l - 1].open];
            const qsizetype to = line + 1 < starts.size() ? starts[line + 1] : tail.size();
            const QStringView prefix = QStringView(tail).mid(starts[line], to - starts[line]).left(path.contentColumn);
            if (prefix.size() != path.contentColumn || prefix.contains(u'\t') || prefix.contains(u'\r'))
                return std::nullopt;
            prelude.prepend(prefix.toString() + QStringLiteral("<!-- -->\n"));
        }
        c->inner = l == level ? nullptr : inner;
        inner = c;
    }

    NestedOpen out;
    OpenBlock &o = out.block;
    if (k == 0 && open_) {
        o = *open_;
        o.joinTo.reset();
    } else {
        o.start = base + starts[b.startLine];
        o.mark = marks[k];
        o.at = QTextCursor(doc_);
        o.at.setPosition(marks[k].position);
        o.at.setKeepPositionOnInsert(true); // blocks written at its place come after it
    }
    o.continuation = *inner;
    o.bullet = inner->bullet;
    o.delimiter = inner->delimiter;
    o.prelude = prelude.join(QString());
    const NestedStep &s = steps[level];
    out.end = base + starts[b.path[level].partLines[s.open]];
    out.boundary = nested.value(s.node)[s.open];
    if (!out.boundary.reuse && startsNextBlock(out.boundary.position)) {
        out.boundary.position += 1;
        out.boundary.reuse = true;
    }
    return out;
}

// Inside the first trailing block, when the part that may still change is deep inside it
// (a list in a quote, a list in an item of a list, ...): the parts before it at every
// level become part of the stable text, and the block stays open from that part on.
// False: nothing deeper than the block's own parts became final.
bool AnswerDocument::keepNestedParts(const ParsedAnswer &parsed, const QString &tail, int k, qsizetype base,
                                     const QList<Mark> &marks, const NestedParts &nested) {
    if (parsed.blocks()[k].path.size() < 2) return false;
    const QList<NestedStep> steps = nestedSteps(parsed, tail, k);
    int deepest = -1;
    for (int l = 1; l < steps.size(); ++l)
        if (steps[l].open > steps[l].first) deepest = l;
    if (deepest < 1) return false;
    std::optional<NestedOpen> o = nestedOpen(parsed, tail, k, base, marks, nested, steps, deepest, std::nullopt);
    if (!o) return false;
    open_ = std::move(o->block);
    stableEnd_ = o->end;
    boundary_ = o->boundary;
    boundaryCursor_.setPosition(boundary_.position);
    return true;
}

qsizetype AnswerDocument::nestedParagraph(const ParsedAnswer &parsed, const QString &tail, int k,
                                          cmark_node **node) const {
    if (k >= parsed.blocks().size() || parsed.blocks()[k].path.isEmpty()) return -1;
    const QList<NestedStep> steps = nestedSteps(parsed, tail, k);

    if (steps.isEmpty()) return -1;
    const NestedStep &s = steps.last();
    const TopBlock::Level &level = parsed.blocks()[k].path[steps.size() - 1];
    const int n = int(s.kids.size());
    if (s.open != n - 1 || cmark_node_get_type(s.kids[n - 1]) != CMARK_NODE_PARAGRAPH || level.lastColumn < 0) return -1;
    // Only on the last line, still growing: a paragraph of one line so far.
    const int line = level.partLines[n - 1];
    if (line + 1 != parsed.lineStarts().size() || tail.size() - parsed.lineStarts()[line] < 2 * paragraphPiece) return -1;
    *node = s.kids[n - 1];
    return parsed.lineStarts()[line] + level.lastColumn;
}

// A long paragraph at the open end of a nested block was written in pieces: the block
// goes on from its last piece, inside the lists and quotes around it, and from the
// paragraph's start once the paragraph ends.
bool AnswerDocument::keepNestedPieces(const ParsedAnswer &parsed, const QString &tail, int k, qsizetype base,
                                      const QList<Mark> &marks, const NestedParts &nested, const Pieces &pieces,
                                      cmark_node *paragraph) {
    const QList<NestedStep> steps = nestedSteps(parsed, tail, k);
    const QList<Mark> pieceMarks = nested.value(paragraph);
    if (steps.isEmpty() || pieceMarks.size() != int(pieces.parsed.size())) return false;
    // It goes on from its own start, or from its item's when it starts on the item's line.
    int level = int(steps.size()) - 1;
    const QList<TopBlock::Level> &path = parsed.blocks()[k].path;
    const bool itemLine = level > 0 && path[level].kind == TopBlock::Level::Kind::item &&
                          path[level].partLines[steps[level].open] == path[level - 1].partLines[steps[level - 1].open];
    if (itemLine) --level;
    std::optional<NestedOpen> join = nestedOpen(parsed, tail, k, base, marks, nested, steps, level, pieces.rtl);
    if (!join) return false;
    // The same chain with the paragraph (in its item) at its end.
    const std::function<std::shared_ptr<const Continuation>(const Continuation &)> withParagraph =
        [&](const Continuation &c) {
            auto copy = std::make_shared<Continuation>(c);
            if (c.inner) {
                copy->inner = withParagraph(*c.inner);
            } else {
                auto p = std::make_shared<Continuation>();
                p->kind = Continuation::Kind::paragraph;
                p->rtl = pieces.rtl;
                copy->inner = p;
                if (itemLine) {
                    auto item = std::make_shared<Continuation>();
                    item->kind = Continuation::Kind::item;
                    item->inner = p;
                    copy->inner = item;
                }
            }
            return copy;
        };
    OpenBlock o = join->block;
    o.continuation = *withParagraph(join->block.continuation);
    o.prelude.clear(); // the words go on alone
    o.joinTo = std::make_shared<OpenBlock>(std::move(join->block));
    o.joinEnd = join->end;
    o.joinMark = join->boundary;
    o.joinAt = QTextCursor(doc_);
    o.joinAt.setPosition(join->boundary.position);
    o.joinAt.setKeepPositionOnInsert(true);
    open_ = std::move(o);
    stableEnd_ = base + pieces.cuts.last();
    boundary_ = pieceMarks.last();
    if (!boundary_.reuse && startsNextBlock(boundary_.position)) {
        boundary_.position += 1;
        boundary_.reuse = true;
    }
    boundaryCursor_.setPosition(boundary_.position);
    return true;
}

std::optional<AnswerDocument::Change> AnswerDocument::appendToFence() {
    OpenFence &f = *fence_;
    CodeRecord &record = codes_[f.code];
    // As the parser reads them: no token characters, a replacement character for a null.
    const auto codeLine = [&](QStringView line) {
        return ParsedAnswer::clean(stripIndent(line, f.indent)).replace(QChar(0), QChar::ReplacementCharacter);
    };
    QStringList added;
    qsizetype pos = f.next;
    for (qsizetype nl; (nl = text_.indexOf(u'\n', pos)) >= 0; pos = nl + 1) {
        const QStringView line = QStringView(text_).mid(pos, nl - pos);
        if (closesFence(line, f.fenceChar, f.fenceLength) || line.contains(u'\r')) return std::nullopt;
        added.append(codeLine(line));
    }
    const QStringView partial = QStringView(text_).mid(pos);
    if (partial.contains(u'\r')) return std::nullopt;

    const double oldHeight = height();
    const QTextBlock lastShown = record.footer.block().previous();
    const double top = blockTop(lastShown.isValid() ? lastShown : record.footer.block());
    const int oldCount = int(record.lines.size());
    const QString oldLast = oldCount > 0 ? record.lines.last() : QString();

    record.lines.resize(f.complete);
    record.lines += added;
    f.complete += int(added.size());
    for (const QString &line : std::as_const(added)) f.completeCode += line + u'\n';
    f.next = pos;
    if (!partial.isEmpty() && !closesFence(partial, f.fenceChar, f.fenceLength))
        record.lines.append(codeLine(partial));
    else if (record.lines.isEmpty())
        record.lines.append(QString());
    const bool lastChanged =
        oldCount > 0 && (oldCount > record.lines.size() || record.lines[oldCount - 1] != oldLast);

    QTextCursor edit(doc_);
    edit.beginEditBlock();
    renderer().syncCodeLines(f.code, oldCount, lastChanged);
    edit.endEditBlock();
    if (fenceColors_) fenceColors_->setCode(fenceCode());
    return finish(top, oldHeight);
}

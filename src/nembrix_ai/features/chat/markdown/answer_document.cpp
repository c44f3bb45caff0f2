#include "nembrix_ai/features/chat/markdown/answer_document.h"

#include "nembrix_ai/app/app_theme.h"
#include "nembrix_ai/features/chat/code/streaming_code_highlighter.h"
#include "nembrix_ai/features/chat/markdown/answer_document_shared.h"
#include "nembrix_ai/features/chat/markdown/answer_objects.h"
#include "nembrix_ai/features/chat/markdown/answer_parser.h"
#include "nembrix_ai/features/chat/markdown/answer_renderer.h"
#include "nembrix_ai/features/chat/markdown/answer_trees.h"

#include <cmark-gfm.h>

#include <algorithm>

#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>

using namespace answer;

namespace {

// Where a table's columns are: the left and right of its first row's cells' text.
QList<double> columnEdges(const QTextTable *t) {
    QAbstractTextDocumentLayout *layout = t->document()->documentLayout();
    QList<double> edges;
    for (int c = 0; t->rows() > 0 && c < t->columns(); ++c) {
        const QRectF r = layout->blockBoundingRect(t->cellAt(0, c).firstCursorPosition().block());
        edges << r.left() << r.right();
    }
    return edges;
}

} // namespace

AnswerDocument::AnswerDocument(QObject *parent)
    : QObject(parent), doc_(new QTextDocument(this)), objects_(new AnswerObjects(this)) {
    doc_->setUndoRedoEnabled(false);
    // A change in a table, or before its end, leaves its picture out of date.
    connect(doc_, &QTextDocument::contentsChange, this, [this](int position, int, int) {
        dropTablePictures([&](const TablePicture &p) { return !p.table || p.table->lastPosition() + 1 >= position; });
    });
    doc_->documentLayout()->registerHandler(CitationObject, objects_);
    doc_->documentLayout()->registerHandler(MathObject, objects_);
    // Nothing in an answer is ever fetched.
    doc_->setResourceProvider([](const QUrl &) { return QVariant(); });
    style_ = AnswerStyle::of(AppTheme::light(), AnswerStyle::messageStyle(AppTheme::light()));
    objects_->setFormulaPainter({[this](QTextDocument *d, int pos, const QTextFormat &f) { return formulaSize(d, pos, f); },
                                 [this](QPainter *p, const QRectF &r, const QTextFormat &f) { drawFormula(p, r, f); }});
    resetDocument();
}

AnswerDocument::~AnswerDocument() {
    if (pending_) pending_->drop();
    dropTablePictures([](const TablePicture &) { return true; });
}

void AnswerDocument::resetDocument() {
    formulas_.clear();
    written_.clear();
    doc_->clear();
    doc_->setDocumentMargin(0);
    doc_->setDefaultFont(style_.base.font());
    QTextOption option = doc_->defaultTextOption();
    option.setTabStopDistance(4 * QFontMetricsF(style_.code.font()).horizontalAdvance(u' '));
    doc_->setDefaultTextOption(option);
    doc_->setTextWidth(width_);
}

void AnswerDocument::setStyle(const AnswerStyle &style) {
    style_ = style;
    rebuild();
}

void AnswerDocument::setDirection(Qt::LayoutDirection direction) {
    if (direction == direction_) return;
    direction_ = direction;
    rebuild();
}

void AnswerDocument::setSources(const QList<Source> &sources) {
    sources_ = sources;
    LinkableSources linkable = LinkableSources::of(sources);
    const bool same = QSet<qint64>(linkable.numbers.begin(), linkable.numbers.end()) ==
                      QSet<qint64>(linkable_.numbers.begin(), linkable_.numbers.end());
    linkable_ = std::move(linkable);
    if (same) return; // titles and links are read when asked for
    citations_ = CitationSyntax(linkable_.numbers);
    rebuild();
}

void AnswerDocument::setWidth(double width) {
    if (width == width_) return;
    width_ = width;
    // A long table's chunks have fixed columns: they follow the width as a build at it would.
    for (QTextFrame *frame : doc_->rootFrame()->childFrames()) {
        auto *t = qobject_cast<QTextTable *>(frame);
        if (!t || !t->format().hasProperty(TableColumnsAsk)) continue;
        const QList<QTextLength> lengths = AnswerRenderer::chunkColumnWidths(t->format(), width);
        for (; t; t = nextChunk(doc_, t)) {
            QTextTableFormat f = t->format();
            f.setColumnWidthConstraints(lengths);
            t->setFormat(f);
        }
    }
    doc_->setTextWidth(width);
}

double AnswerDocument::height() const {
    return doc_->documentLayout()->documentSize().height();
}

void AnswerDocument::rebuild() {
    if (built_) build(streaming_);
}

void AnswerDocument::setTexts(const AppStrings &texts) {
    const bool changed = texts.answerCut() != texts_.answerCut();
    texts_ = texts;
    if (changed && isCut()) rebuild();
}

qsizetype AnswerDocument::lineCut() const {
    if (lines_.at < 0) {
        for (qsizetype i = lines_.scanned; i < text_.size(); ++i) {
            const QChar c = text_[i];
            if (c != u'\n' && c != u'\r') continue;
            if (c == u'\r' && i + 1 == text_.size()) break; // its "\n" may follow
            if (c == u'\r' && text_[i + 1] == u'\n') ++i;
            if (++lines_.lines == maxShownLines) {
                lines_.at = i + 1;
                break;
            }
        }
        if (lines_.at < 0) lines_.scanned = !text_.isEmpty() && text_.back() == u'\r' ? text_.size() - 1 : text_.size();
    }
    return lines_.at >= 0 && lines_.at < text_.size() ? lines_.at : -1;
}

qsizetype AnswerDocument::shownLength() const {
    if (const qsizetype lines = lineCut(); lines >= 0 && lines <= maxShownLength) return lines;
    if (text_.size() <= maxShownLength) return text_.size();
    // At the end of a line when there is one in the second half, so that the last block
    // shown is whole; never between the halves of a surrogate pair.
    const qsizetype newline = text_.lastIndexOf(u'\n', maxShownLength - 1);
    if (newline >= maxShownLength / 2) return newline + 1;
    return text_[maxShownLength - 1].isHighSurrogate() ? maxShownLength - 1 : maxShownLength;
}

AnswerDocument::Change AnswerDocument::setMarkdown(const QString &markdown, bool streaming) {
    const bool extends = built_ && markdown.startsWith(text_);
    if (!extends) lines_ = {};
    if (plain_) {
        // A stream shown plain goes on plain; anything else is built again.
        if (extends && streaming && streaming_) {
            if (markdown.size() == text_.size()) return {};
            const bool wasCut = isCut();
            text_ = markdown;
            return wasCut ? Change{} : appendPlain();
        }
        if (built_ && !streaming && !streaming_ && markdown == text_) return {};
        if (!extends) codeUi_.clear();
        text_ = markdown;
        streaming_ = streaming;
        return build(streaming);
    }
    if (!extends && built_ && markdown != text_)
        if (auto change = rewriteFromDifference(markdown, streaming)) return *change;
    if (!extends) codeUi_.clear(); // another answer: its code blocks start afresh
    // What was added, from the start of the line it continues.
    const auto added = [&] {
        const qsizetype from = text_.isEmpty() ? 0 : std::max(text_.lastIndexOf(u'\n', text_.size() - 1), qsizetype(0));
        return QStringView(markdown).mid(from);
    };
    if (!streaming) {
        if (built_ && !streaming_ && markdown == text_) return {};
        // The end of a stream: its final blocks stay, the trailing ones are written once more.
        const bool ends = extends && streaming_ && !references_ && !mayDefineReference(added());
        text_ = markdown;
        streaming_ = false;
        if (!ends || shownLength() < stableEnd_) return build(false);
        fence_.reset();
        fenceColors_.reset();
        const Change change = renderTail(false);
        open_.reset();
        return change;
    }
    if (!extends || !streaming_) {
        text_ = markdown;
        streaming_ = true;
        return build(true);
    }
    if (markdown.size() == text_.size()) return {};
    const bool wasCut = isCut();
    if (!wasCut) references_ = references_ || mayDefineReference(added());
    text_ = markdown;
    if (wasCut) return {}; // what is shown, and the note under it, stay as they are
    if (references_) return build(true);
    if (shownLength() < stableEnd_) return build(true); // cut above a block that was final
    // Nothing more is shown from here on: what is, is written as it stays (a paragraph in
    // pieces whole again).
    if (isCut()) return renderTail(false);
    if (fence_)
        if (auto change = appendToFence()) return *change;
    return renderTail(true);
}

answer::AnswerRenderer AnswerDocument::renderer(std::function<void()> onTopPart,
                                                std::function<void(cmark_node *)> onPart) {
    RenderRecords records;
    records.codes = &codes_;
    records.quotes = &quotes_;
    records.codeUi = &codeUi_;
    records.onFormula = [this](const InlineToken &token, const QTextCursor &source, bool display) {
        formulaWritten(token, source, display);
    };
    records.onCode = [this](int index, CodeRecord &record) { codeWritten(index, record); };
    records.onTopPart = std::move(onTopPart);
    records.onPart = std::move(onPart);
    return AnswerRenderer(*doc_, style_, linkable_, direction_, std::move(records));
}

AnswerDocument::Change AnswerDocument::build(bool streaming) {
    const double oldHeight = built_ ? height() : 0;
    resetDocument();
    previousCodes_.clear();
    for (int i = 0; i < codes_.size(); ++i) previousCodes_.insert(i, std::move(codes_[i]));
    forgetWritten();
    references_ = mayDefineReference(text_);
    plain_ = false;
    staleSince_.invalidate();
    context_ = {};
    stableEnd_ = 0;
    boundary_ = Mark{};
    boundaryCursor_ = QTextCursor(doc_);
    boundaryCursor_.setKeepPositionOnInsert(true);
    built_ = true;
    Change change = renderTail(streaming);
    change.top = 0;
    change.oldHeight = oldHeight;
    return change;
}

double AnswerDocument::blockTop(const QTextBlock &block) const {
    return block.layout()->position().y();
}

double AnswerDocument::blockHeight(const QTextBlock &block) const {
    const QTextLayout *layout = block.layout();
    const QTextBlockFormat f = block.blockFormat();
    const int lines = layout->lineCount();
    switch (f.lineHeightType()) {
    case QTextBlockFormat::FixedHeight:
        return lines * f.lineHeight();
    case QTextBlockFormat::MinimumHeight: {
        double h = 0;
        for (int i = 0; i < lines; ++i) h += std::max(layout->lineAt(i).height(), f.lineHeight());
        return h;
    }
    default:
        return layout->boundingRect().height();
    }
}

AnswerDocument::Change AnswerDocument::finish(double top, double oldHeight) {
    const Change change{top, oldHeight, height()};
    emit changed(change);
    return change;
}

AnswerDocument::Change AnswerDocument::renderTail(bool streaming) {
    // A table's rows are parsed under its header and delimiter lines.
    const QString prelude = open_ ? open_->prelude : QString();
    const QString tail = ParsedAnswer::clean(prelude + text_.mid(stableEnd_, shownLength() - stableEnd_));
    std::optional<ParsedAnswer> tree = treeFor(tail, contextBefore(prelude));
    if (!tree) return notParsed(streaming);
    staleSince_.invalidate();
    const ParsedAnswer &parsed = *tree;
    const QList<TopBlock> &blocks = parsed.blocks();
    // A paragraph streamed in pieces is written whole again once it ends, and at the end
    // of the stream: its pieces then are one block, as a build of the text makes it.
    // (Nested in a list or quote, its words go on alone while it is one line.)
    const bool nestedPieces = open_ && open_->joinTo;
    const bool joinPieces = open_ && (open_->continuation.kind == Continuation::Kind::paragraph || nestedPieces) &&
                            (!streaming || finalBlocks(parsed, tail) > 0 ||
                             (nestedPieces && (tail.contains(u'\n') || tail.contains(u'\r'))));
    if (joinPieces && nestedPieces) {
        stableEnd_ = open_->joinEnd;
        boundary_ = open_->joinMark;
        boundary_.position = open_->joinAt.position();
        boundaryCursor_.setPosition(boundary_.position);
        const std::shared_ptr<OpenBlock> to = open_->joinTo;
        open_ = *to;
        return renderTail(streaming);
    }
    if (open_ && (joinPieces || !continuesOpen(parsed, tail))) {
        // The block no longer is what its first parts made it: it is written whole again.
        stableEnd_ = open_->start;
        boundary_ = open_->mark;
        boundaryCursor_.setPosition(open_->at.position());
        open_.reset();
        return renderTail(streaming);
    }
    // A table that made the block before it final by interrupting it is read as text once
    // it has too many cells: that text goes on the block before, written again with it.
    if (!open_ && !finals_.isEmpty() && finals_.last().offset == stableEnd_ && finals_.last().table &&
        (blocks.isEmpty() || blocks.first().kind != TopBlock::Kind::table || blocks.first().startLine != 0)) {
        finals_.removeLast();
        if (finals_.isEmpty()) return build(streaming);
        const Final &f = finals_.last();
        stableEnd_ = f.offset;
        boundary_ = f.mark;
        boundary_.position = f.at.position();
        boundaryCursor_.setPosition(boundary_.position);
        return renderTail(streaming);
    }
    // Where the tail's lines are in the text.
    const qsizetype base = stableEnd_ - prelude.size();

    const double oldHeight = height();
    double top = 0;
    QTextTable *table = open_ && open_->continuation.kind == Continuation::Kind::table && !open_->continuation.textRows
                            ? open_->table.currentTable()
                            : nullptr;
    // The rows go on in the chunk that holds the last final row; the rows after it, in
    // that chunk and in the chunks after it, are written again.
    int keep = open_ ? open_->rows : 0;
    QTextTable *past = nullptr; // the first chunk after it
    QTextTable *lastChunk = nullptr;
    if (table) {
        for (QTextTable *next; keep > table->rows() && (next = nextChunk(doc_, table));) {
            keep -= table->rows();
            table = next;
        }
        past = nextChunk(doc_, table);
        for (QTextTable *t = past; t; t = nextChunk(doc_, t)) lastChunk = t;
    }
    // The rows written again may widen the table's columns, which moves the header and
    // the rows kept too (or its first chunk's, once it is cut into chunks): then all of
    // it changed.
    QPointer<QTextTable> firstChunk;
    QList<double> columnsBefore;
    double tableTop = 0;
    if (table) {
        firstChunk = table;
        while (QTextTable *previous = previousChunk(doc_, firstChunk)) firstChunk = previous;
        columnsBefore = columnEdges(firstChunk);
        const QTextBlock head = firstChunk->cellAt(0, 0).firstCursorPosition().block();
        tableTop = doc_->documentLayout()->blockBoundingRect(head).top() - AnswerStyle::cellPaddingV - 1;
    }
    if (table && table->rows() > keep) {
        const QTextBlock row = table->cellAt(keep, 0).firstCursorPosition().block();
        top = doc_->documentLayout()->blockBoundingRect(row).top() - AnswerStyle::cellPaddingV - 1;
    } else if (past) {
        top = doc_->documentLayout()->frameBoundingRect(past).top() - 1;
    } else if (boundary_.position > 0) {
        const QTextBlock b = doc_->findBlock(boundaryCursor_.position());
        top = boundary_.reuse ? blockTop(b) - b.blockFormat().topMargin() : blockTop(b) + blockHeight(b);
    }

    QList<Mark> marks;
    QList<QList<Mark>> parts; // per top-level node: the marks before its items or blocks

    QTextCursor edit(doc_);
    edit.beginEditBlock();
    if (past) {
        QTextCursor chunks(doc_);
        chunks.setPosition(table->lastPosition() + 1);
        chunks.setPosition(lastChunk->lastPosition() + 1, QTextCursor::KeepAnchor);
        chunks.removeSelectedText();
    }
    if (table && table->rows() > keep) {
        // Removing rows after an empty last cell takes that cell's block format with
        // them (Qt keeps the removed last block's): the kept cell gets its own back.
        QTextCursor kept = keep > 0 ? table->cellAt(keep - 1, table->columns() - 1).lastCursorPosition() : QTextCursor();
        const QTextBlockFormat keptFormat = kept.blockFormat();
        const QTextCharFormat keptChars = kept.blockCharFormat();
        table->removeRows(keep, table->rows() - keep);
        if (keep > 0) {
            kept = table->cellAt(keep - 1, table->columns() - 1).lastCursorPosition();
            kept.setBlockFormat(keptFormat);
            kept.setBlockCharFormat(keptChars);
        }
    }
    // Removing from the end of an empty block takes that block's format with it (Qt
    // keeps the next block's): the last stable block gets its own back.
    const int at = boundaryCursor_.position();
    const QTextBlock last = doc_->findBlock(at);
    const QTextBlockFormat lastFormat = last.blockFormat();
    const QTextCharFormat lastChars = last.charFormat();
    edit.setPosition(at);
    edit.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    edit.removeSelectedText();
    dropRemovedFormulas();
    if (!boundary_.reuse) { // also a first block without text (a rule) at 0
        edit.setBlockFormat(lastFormat);
        edit.setBlockCharFormat(lastChars);
    } else if (at == 0) { // nothing kept: the first block is a new document's until written
        edit.setBlockFormat(QTextBlockFormat());
        edit.setBlockCharFormat(QTextCharFormat());
    }
    for (int i = boundary_.codes; i < codes_.size(); ++i) previousCodes_.insert(i, std::move(codes_[i]));
    const int firstWritten = boundary_.codes;
    codes_.resize(boundary_.codes);
    quotes_.resize(boundary_.quotes);
    AnswerRenderer *current = nullptr;
    const auto mark = [&] {
        AnswerRenderer &r = *current;
        return Mark{r.cursor().position(), r.reusable(), r.gap(), int(codes_.size()), int(quotes_.size())};
    };
    // The first block that may still change, when it is a long paragraph: its pieces.
    const int firstOpen = streaming ? finalBlocks(parsed, tail) : int(blocks.size());
    Pieces pieces;
    if (firstOpen < blocks.size() && !parsed.tokensAsText(firstOpen) &&
        (firstOpen > 0 || !open_ || open_->continuation.kind == Continuation::Kind::paragraph || open_->joinTo))
        pieces = paragraphPieces(parsed, tail, firstOpen);
    NestedParts nested = pieces.parsed.empty() ? nestedPath(parsed, firstOpen) : NestedParts();
    // ... or a long paragraph at the open end of a nested block.
    Pieces inner;
    cmark_node *innerParagraph = nullptr;
    if (streaming && pieces.parsed.empty() && !(open_ && open_->joinTo) && !parsed.tokensAsText(firstOpen)) {
        const qsizetype from = nestedParagraph(parsed, tail, firstOpen, &innerParagraph);
        if (from >= 0) inner = paragraphPieces(parsed, tail, firstOpen, from);
        if (!inner.parsed.empty()) nested.insert(innerParagraph, {});
    }
    AnswerRenderer r = renderer([&] { parts.last().append(mark()); },
                                [&](cmark_node *parent) {
                                    const auto it = nested.find(parent);
                                    if (it != nested.end()) it->append(mark());
                                });
    current = &r;
    r.begin(boundary_.reuse, boundary_.gap);
    if (!inner.parsed.empty()) {
        QList<std::pair<cmark_node *, const ParsedAnswer *>> written;
        for (const ParsedAnswer &p : inner.parsed) written.append({cmark_node_first_child(p.root()), &p});
        r.setPieces(innerParagraph, std::move(written), inner.rtl);
    }
    for (cmark_node *n = cmark_node_first_child(parsed.root()); n; n = cmark_node_next(n)) {
        marks.append(mark());
        parts.append(QList<Mark>());
        if (!pieces.parsed.empty() && marks.size() == firstOpen + 1) {
            Continuation c;
            c.kind = Continuation::Kind::paragraph;
            c.rtl = pieces.rtl;
            if (open_ && open_->joinTo && firstOpen == 0) c = open_->continuation; // inside its lists and quotes
            for (size_t i = 0; i < pieces.parsed.size(); ++i) {
                parts.last().append(mark());
                cmark_node *piece = cmark_node_first_child(pieces.parsed[i].root());
                if (i == 0 && !(open_ && firstOpen == 0))
                    r.top(piece, pieces.parsed[i]);
                else
                    r.topContinued(piece, pieces.parsed[i], c);
            }
        } else if (open_ && marks.size() == 1) {
            Continuation c = open_->continuation;
            c.table = table;
            c.rows = open_->rows;
            r.topContinued(n, parsed, c);
        } else {
            r.top(n, parsed);
        }
    }
    marks.append(mark());
    if (isCut()) r.note(texts_.answerCut());
    // A tail that wrote nothing into the block it was to reuse (blocks with nothing in them):
    // a build ends with the block before, so that one is the last again, in its own format,
    // and whatever was to start there goes on after it.
    if (boundary_.reuse && at > 0 && r.reusable() && r.cursor().position() == at &&
        doc_->characterCount() - 1 == at && doc_->characterAt(at - 1) == QChar::ParagraphSeparator) {
        const auto unwritten = [&](Mark &m, const QTextCursor *c = nullptr) {
            if (m.reuse && (c ? c->position() : m.position) == at) {
                m.position = at - 1;
                m.reuse = false;
            }
        };
        for (Mark &m : marks) unwritten(m);
        for (QList<Mark> &l : parts)
            for (Mark &m : l) unwritten(m);
        for (QList<Mark> &l : nested)
            for (Mark &m : l) unwritten(m);
        for (Final &f : finals_) unwritten(f.mark, &f.at);
        if (open_) {
            unwritten(open_->mark, &open_->at);
            if (open_->joinTo) unwritten(open_->joinMark, &open_->joinAt);
        }
        boundary_.position = at;
        unwritten(boundary_);
        const QTextBlock before = doc_->findBlock(at - 1);
        const QTextBlockFormat format = before.blockFormat();
        const QTextCharFormat chars = before.charFormat();
        QTextCursor join(doc_);
        join.setPosition(at - 1);
        join.setPosition(at, QTextCursor::KeepAnchor);
        join.removeSelectedText();
        join.setBlockFormat(format);
        join.setBlockCharFormat(chars);
    }
    // The written blocks keep the glyphs their layout shaped: painting them (again at every
    // scroll) would shape them anew.
    for (QTextBlock b = doc_->findBlock(std::min(at, table ? table->firstPosition() : at)); b.isValid(); b = b.next())
        b.layout()->setCacheEnabled(true);
    edit.endEditBlock();

    fence_.reset();
    fenceColors_.reset();
    previousCodes_.clear();
    if (streaming && blocks.size() + 1 == marks.size()) {
        // The leading blocks that nothing later can change become part of the stable text.
        const int k = firstOpen;
        if (k > 0) {
            open_.reset(); // the block it continued is final
            const auto startOf = [&](int i) {
                return base + (i < blocks.size() ? parsed.lineStarts()[blocks[i].startLine]
                                                 : parsed.lineStarts()[std::min<qsizetype>(blocks[i - 1].endLine + 1,
                                                                                           parsed.lineStarts().size() - 1)]);
            };
            QList<qsizetype> settled;
            finalBlocks(parsed, tail, &settled);
            for (int i = 1; i <= k; ++i) {
                Final f{startOf(i), marks[i], QTextCursor(doc_)};
                f.table = i < blocks.size() && blocks[i].kind == TopBlock::Kind::table &&
                          !parsed.lineBlank(blocks[i].startLine - 1) && !blocks[i - 1].closedFence;
                f.settled = std::max(finals_.isEmpty() ? 0 : finals_.last().settled, settled[i - 1] > 0 ? base + settled[i - 1] : 0);
                f.at.setPosition(marks[i].position);
                f.at.setKeepPositionOnInsert(true);
                finals_.append(f);
            }
            // Each one is a cursor the document keeps up to date: fewer further up.
            if (finals_.size() > 64) {
                QList<Final> kept;
                for (qsizetype i = 0; i < finals_.size(); ++i)
                    if (i % 2 == 0 || i + 16 >= finals_.size()) kept.append(finals_[i]);
                finals_ = kept;
            }
            stableEnd_ = startOf(k);
            boundary_ = marks[k];
            // Rewrite from the start of the first trailing block, not the end of the last
            // stable one, so that the stable block is not laid out again.
            if (!boundary_.reuse && k < blocks.size() && startsNextBlock(boundary_.position)) {
                boundary_.position += 1;
                boundary_.reuse = true;
            }
            boundaryCursor_.setPosition(boundary_.position);
        }
        if (k < blocks.size() && !pieces.parsed.empty())
            keepPieces(pieces, k, base, marks[k], parts[k].last());
        else if (k < blocks.size() && !inner.parsed.empty() &&
                 keepNestedPieces(parsed, tail, k, base, marks, nested, inner, innerParagraph))
            ;
        else if (k < blocks.size() && !parsed.tokensAsText(k) && !keepNestedParts(parsed, tail, k, base, marks, nested))
            keepFinalParts(parsed, k, base, marks, parts[k]);
        // An open fence at the end grows line by line from now on.
        const TopBlock &last = blocks.isEmpty() ? TopBlock{} : blocks.last();
        if (k < blocks.size() && last.fenced && !last.closedFence && parsed.lineComplete(last.startLine) && !isCut() &&
            !codes_.isEmpty() && !tail.contains(u'\r')) {
            const int lastLine = int(parsed.lineStarts().size()) - 1;
            OpenFence f;
            f.code = int(codes_.size()) - 1;
            f.fenceChar = last.fenceChar;
            f.fenceLength = last.fenceLength;
            f.indent = last.fenceIndent;
            f.next = base + parsed.lineStarts().last();
            f.complete = std::min(lastLine - 1 - last.startLine, int(codes_.last().lines.size()));
            for (int i = 0; i < f.complete; ++i) f.completeCode += codes_.last().lines[i] + u'\n';
            fence_ = f;
        }
    }
    // Formulas whose pictures are at hand take their place now: that shortens the text,
    // and the positions above are kept by cursors from here on.
    QTextCursor typeset(doc_);
    typeset.beginEditBlock();
    typesetWritten();
    typeset.endEditBlock();
    highlightWritten(firstWritten);
    startFenceColors();
    if (table && top > tableTop && (!firstChunk || columnEdges(firstChunk) != columnsBefore)) top = tableTop;
    return finish(top, oldHeight);
}

void AnswerDocument::setTrees(AnswerTrees *trees) {
    if (trees == trees_) return;
    if (pending_) pending_->drop();
    pending_.reset();
    trees_ = trees;
    rebuild();
}

std::optional<ParsedAnswer> AnswerDocument::treeFor(const QString &tail, const ParseContext &before) {
    if (!trees_) return ParsedAnswer::parse(tail, citations_, before);
    if (trees_->isSlow(tail, citations_, before)) return std::nullopt;
    const std::chrono::milliseconds wait = AnswerTrees::bounds().wait;
    if (!pending_ || !pending_->isFor(tail, citations_, before)) {
        // One parse of ours at a time: one that runs on is waited for, one that waits is
        // replaced.
        if (pending_ && !pending_->isDone() && pending_->parseTime().count() > 0) return std::nullopt;
        if (pending_) pending_->drop();
        pending_ = trees_->start(tail, citations_, before);
        const AnswerTree *asked = pending_.get();
        pending_->whenDone(this, [this, asked] { parsed(asked); });
        if (wait.count() == 0) return std::nullopt; // not even one just asked for
    }
    if (!pending_->wait(QDeadlineTimer(wait))) return std::nullopt;
    std::optional<ParsedAnswer> tree = pending_->take();
    pending_.reset();
    return tree;
}

// What the answer holds before the tail, for the bounds of its parse: the text before
// stableEnd_, less the lines the tail starts with again.
ParseContext AnswerDocument::contextBefore(const QString &prelude) {
    if (context_.upTo > stableEnd_) context_ = {};
    if (context_.upTo < stableEnd_) {
        context_.counts += ParseContext::of(QStringView(text_).mid(context_.upTo, stableEnd_ - context_.upTo));
        context_.upTo = stableEnd_;
    }
    ParseContext counts = context_.counts;
    if (!prelude.isEmpty()) counts -= ParseContext::of(prelude);
    return counts;
}

// A tick of a stream keeps what it showed while its parse runs, for a while; anything else
// is shown plain until the parse is done.
AnswerDocument::Change AnswerDocument::notParsed(bool streaming) {
    const qint64 stale = staleSince_.isValid() ? staleSince_.elapsed() : 0;
    if (streaming && !doc_->isEmpty() && stale < AnswerTrees::bounds().plainAfter.count()) {
        if (!staleSince_.isValid()) staleSince_.start();
        return {};
    }
    return writePlain();
}

void AnswerDocument::forgetWritten() {
    codes_.clear();
    quotes_.clear();
    fence_.reset();
    fenceColors_.reset();
    open_.reset();
    finals_.clear();
}

AnswerDocument::Change AnswerDocument::writePlain() {
    const double oldHeight = built_ ? height() : 0;
    resetDocument();
    previousCodes_.clear();
    forgetWritten();
    stableEnd_ = 0;
    boundary_ = Mark{};
    boundaryCursor_ = QTextCursor(doc_);
    staleSince_.invalidate();
    built_ = true;
    plain_ = true;
    QTextCursor edit(doc_);
    edit.beginEditBlock(); // laid out once, at its end
    AnswerRenderer r = renderer();
    r.begin(true, 0);
    const QString shown = ParsedAnswer::clean(text_.left(shownLength()));
    plainFrom_ = r.plain(shown);
    if (isCut()) r.note(texts_.answerCut());
    edit.endEditBlock();
    // The parse of the whole text builds it again once done (a stream's, once it ends).
    if (trees_ && !streaming_ && !trees_->isSlow(shown, citations_, {}) &&
        (!pending_ || !pending_->isFor(shown, citations_, {}))) {
        if (pending_) pending_->drop();
        pending_ = trees_->start(shown, citations_, {});
        const AnswerTree *asked = pending_.get();
        pending_->whenDone(this, [this, asked] { parsed(asked); });
    }
    return finish(0, oldHeight);
}

AnswerDocument::Change AnswerDocument::appendPlain() {
    if (isCut()) return writePlain();
    const double oldHeight = height();
    // The last block is written again with what follows it.
    const QTextBlock last = doc_->lastBlock();
    const double top = blockTop(last);
    QTextCursor edit(doc_);
    edit.beginEditBlock();
    edit.setPosition(last.position());
    edit.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    edit.removeSelectedText();
    AnswerRenderer r = renderer();
    r.begin(true, 0);
    plainFrom_ += r.plain(ParsedAnswer::clean(text_.mid(plainFrom_)));
    edit.endEditBlock();
    return finish(top, oldHeight);
}

// A parse asked for is done (on the UI thread).
void AnswerDocument::parsed(const AnswerTree *tree) {
    if (!pending_ || pending_.get() != tree) return;
    if (pending_->parseCost() > AnswerTrees::bounds().plainAfter) {
        // Plain it stays, and so does any stream it came from.
        trees_->markSlow(*pending_);
        pending_.reset();
        if (!plain_ && streaming_ && staleSince_.isValid()) writePlain();
        return;
    }
    if (plain_ && streaming_) return; // built once the stream ends
    if (plain_)
        build(false);
    else if (streaming_ && staleSince_.isValid())
        renderTail(true);
}

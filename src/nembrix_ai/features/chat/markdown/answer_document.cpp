#include "nembrix_ai/features/chat/markdown/answer_document.h"

#include "nembrix_ai/app/app_theme.h"
#include "nembrix_ai/features/chat/code/streaming_code_highlighter.h"
#include "nembrix_ai/features/chat/markdown/answer_objects.h"
#include "nembrix_ai/features/chat/markdown/answer_parser.h"
#include "nembrix_ai/features/chat/markdown/answer_renderer.h"
#include "nembrix_ai/features/chat/markdown/answer_trees.h"
#include "nembrix_ai/features/chat/markdown/link_opener.h"
#include "nembrix_ai/features/chat/markdown/piece_breaks.h"
#include "toolkit/cut_path.h"
#include "toolkit/start_alignment.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QPainter>
#include <QRegularExpression>
#include <QRegion>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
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

// A long table is written as chunks, one after the other with an empty block between
// them: the chunk after `t`, or before it.
QTextTable *nextChunk(const QTextDocument *doc, const QTextTable *t) {
    const QTextBlock b = doc->findBlock(t->lastPosition() + 1).next();
    QTextTable *next = b.isValid() ? QTextCursor(b).currentTable() : nullptr;
    return next && next != t && next->format().boolProperty(TableChunk) ? next : nullptr;
}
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
QTextTable *previousChunk(const QTextDocument *doc, const QTextTable *t) {
    if (!t->format().boolProperty(TableChunk)) return nullptr;
    const QTextBlock b = doc->findBlock(t->firstPosition()).previous().previous();
    QTextTable *previous = b.isValid() ? QTextCursor(b).currentTable() : nullptr;
    return previous != t ? previous : nullptr;
}

// The bytes of all documents' table pictures (UI thread only): past the budget, tables
// are painted cell by cell.
qint64 tablePictureBytes = 0;
constexpr qint64 tablePictureBudget = 16 << 20;

// Calls `onResult` on `owner`'s thread with the future's result, unless the future
// fails or `owner` is gone first (a continuation with a context would assert then).
template <typename T, typename F>
void whenReady(QObject *owner, const QFuture<T> &future, F onResult) {
    auto *watcher = new QFutureWatcher<T>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, onResult = std::move(onResult)]() mutable {
        watcher->deleteLater();
        const QFuture<T> done = watcher->future();
        // Failed or cancelled: no result (asking for one would wait for ever).
        if (done.isCanceled() || done.resultCount() < 1) return;
        T result;
        try {
            result = done.result();
        } catch (...) {
            return;
        }
        onResult(result);
    });
    watcher->setFuture(future);
}

// Whether a line of `text` may define a link reference ("[label]: destination", also
// inside quotes and list items). A definition changes the links of blocks before it
// and after it, so such a text is never parsed in parts. Errs on the side of yes.
bool mayDefineReference(QStringView text) {
    static const QRegularExpression definition(QStringLiteral("^[ \\t>*+\\-.)0-9]*\\[[^\\]\\n]*\\]:"),
                                               QRegularExpression::MultilineOption);
    return text.contains(u"]:") && definition.match(text).hasMatch();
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

void AnswerDocument::dropTablePictures(const std::function<bool(const TablePicture &)> &which) const {
    tablePictures_.removeIf([&](const TablePicture &p) {
        if (!which(p)) return false;
        tablePictureBytes -= p.image.sizeInBytes();
        return true;
    });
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

// ---- Code colours

const HighlightColorMap &AnswerDocument::colorMap() const {
    return style_.dark ? HighlightColorMap::dark() : HighlightColorMap::light();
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

void AnswerDocument::setCodeHighlighter(const CodeHighlighter *highlighter) {
    if (highlighter == highlighter_) return;
    highlighter_ = highlighter;
    rebuild();
}

void AnswerDocument::codeWritten(int index, CodeRecord &record) {
    record.serial = ++nextCodeSerial_;
    record.colors = &colorMap();
    if (!highlighter_ || record.language.isEmpty()) return;
    if (const auto spans = highlighter_->cached(record.lines.join(u'\n'), record.language, *record.colors)) {
        record.lineSpans = spansByLine(*spans);
        record.highlighted = true;
        return;
    }
    // Written again (the block grew, or the answer was rebuilt): the lines that did not
    // change keep their colours until the new ones come.
    const auto before = previousCodes_.constFind(index);
    if (before == previousCodes_.cend() || before->colors != record.colors || before->language != record.language)
        return;
    const qsizetype n = std::min({before->lines.size(), before->lineSpans.size(), record.lines.size()});
    for (qsizetype i = 0; i < n && before->lines[i] == record.lines[i]; ++i) record.lineSpans.append(before->lineSpans[i]);
}

void AnswerDocument::highlightWritten(int from) {
    if (!highlighter_) return;
    for (int i = from; i < codes_.size(); ++i) {
        const CodeRecord &r = codes_[i];
        if (r.highlighted || r.language.isEmpty() || (fence_ && fence_->code == i)) continue;
        const quint64 serial = r.serial;
        whenReady(this, highlighter_->highlight(r.lines.join(u'\n'), r.language, *r.colors),
                  [this, i, serial](const HighlightSpans &spans) {
                      if (i >= codes_.size() || codes_[i].serial != serial) return; // written again since
                      CodeRecord &r = codes_[i];
                      r.lineSpans = spansByLine(spans);
                      r.highlighted = true;
                      colorLines(i, 0, int(r.lines.size()));
                  });
    }
}

QString AnswerDocument::fenceCode() const {
    const CodeRecord &r = codes_[fence_->code];
    return r.lines.size() > fence_->complete ? fence_->completeCode + r.lines.last() : fence_->completeCode;
}

void AnswerDocument::startFenceColors() {
    if (!fence_ || !highlighter_ || codes_[fence_->code].language.isEmpty()) return;
    const CodeRecord &r = codes_[fence_->code];
    StreamingCodeHighlighterOptions options;
    options.highlight = [highlighter = highlighter_, language = r.language, colors = r.colors](const QString &code) {
        return highlighter->highlightPart(code, language, *colors);
    };
    fenceColors_ = std::make_unique<StreamingCodeHighlighter>(r.language, *r.colors, options);
    connect(fenceColors_.get(), &StreamingCodeHighlighter::highlighted, this, &AnswerDocument::fenceColored);
    fenceColors_->setCode(fenceCode());
}

void AnswerDocument::fenceColored(qsizetype from, qsizetype, const HighlightSpans &spans) {
    if (!fence_) return;
    CodeRecord &r = codes_[fence_->code];
    // Parses start at a line's start: find that line.
    qsizetype start = 0;
    int line = 0;
    while (line < r.lines.size() && from > start + r.lines[line].size()) start += r.lines[line++].size() + 1;
    if (start != from) return;
    const QList<HighlightSpans> pieces = spansByLine(spans);
    if (r.lineSpans.size() < r.lines.size()) r.lineSpans.resize(r.lines.size());
    int k = 0;
    for (; k < pieces.size() && line + k < r.lines.size(); ++k) r.lineSpans[line + k] = pieces[k];
    colorLines(fence_->code, line, line + k);
}

void AnswerDocument::colorLines(int index, int from, int to) {
    const CodeRecord &r = codes_[index];
    const int shown = AnswerRenderer::shownLines(int(r.lines.size()), codeUi_[index].expanded);
    to = std::min(to, shown);
    if (from >= to) return;
    // The line's block, walked to from the nearer end.
    QTextBlock block;
    if (from < shown - from) {
        block = r.header.block().next();
        for (int i = 0; i < from; ++i) block = block.next();
    } else {
        block = r.footer.block();
        for (int i = shown; i > from; --i) block = block.previous();
    }
    const double h = height();
    const double top = blockTop(block);
    const QTextCharFormat chars = AnswerStyle::charFormat(style_.code);
    QTextCursor edit(doc_);
    edit.beginEditBlock();
    for (int line = from; line < to && block.isValid(); ++line, block = block.next())
        AnswerRenderer::colorCodeLine(block, r, line, chars);
    edit.endEditBlock();
    finish(top, h);
}

// ---- Code blocks

double AnswerDocument::codeContentWidth(const CodeRecord &r) const {
    double widest = 0;
    for (QTextBlock b = r.header.block().next(); b.isValid() && b != r.footer.block(); b = b.next()) {
        const QTextLayout *layout = b.layout();
        for (int i = 0; i < layout->lineCount(); ++i) widest = std::max(widest, layout->lineAt(i).naturalTextWidth());
    }
    return widest + 2 * AnswerStyle::codePadding;
}

AnswerDocument::CodeBlock AnswerDocument::codeBlock(int index) const {
    CodeBlock b;
    if (index < 0 || index >= codes_.size()) return b;
    doc_->documentLayout()->documentSize(); // lays out what is pending
    const CodeRecord &r = codes_[index];
    const CodeUi &ui = codeUi_[index];
    b.index = index;
    b.language = r.language;
    b.lineCount = int(r.lines.size());
    b.expanded = ui.expanded;
    b.wrap = ui.wrap;
    b.rtl = r.rtl;
    b.scroll = ui.scroll;
    const QTextBlock header = r.header.block(), footer = r.footer.block();
    const double top = blockTop(header);
    const double footerTop = blockTop(footer);
    const double x0 = r.left, w = std::max(0.0, width_ - r.left - r.right);
    b.frame = QRectF(x0, top, w, footerTop + blockHeight(footer) - top);
    b.header = QRectF(x0, top, w, AnswerStyle::codeHeaderHeight);
    b.body = QRectF(x0, b.header.bottom(), w, footerTop - b.header.bottom());
    b.contentWidth = codeContentWidth(r);
    if (!ui.wrap && b.contentWidth > w)
        b.scrollBar = QRectF(x0 + AnswerStyle::codeCut, footerTop, w - 2 * AnswerStyle::codeCut,
                             AnswerStyle::codeScrollStrip);
    if (b.foldable())
        b.foldButton = QRectF(x0, footerTop + AnswerStyle::codeScrollStrip, w, AnswerStyle::codeFoldHeight);
    return b;
}

QList<int> AnswerDocument::visibleCodes(const QRectF &area) const {
    QList<int> result;
    for (int i = 0; i < codes_.size(); ++i) {
        const QTextBlock header = codes_[i].header.block(), footer = codes_[i].footer.block();
        const double top = blockTop(header), bottom = blockTop(footer) + blockHeight(footer);
        if (bottom >= area.top() && top <= area.bottom()) result.append(i);
    }
    return result;
}

QList<AnswerDocument::CodeBlock> AnswerDocument::codeBlocksIn(const QRectF &area) const {
    doc_->documentLayout()->documentSize();
    QList<CodeBlock> result;
    for (int i : visibleCodes(area)) result.append(codeBlock(i));
    return result;
}

QString AnswerDocument::code(int index) const {
    return index >= 0 && index < codes_.size() ? codes_[index].lines.join(u'\n') : QString();
}

AnswerDocument::Change AnswerDocument::setCodeExpanded(int index, bool expanded) {
    if (index < 0 || index >= codes_.size() || codeUi_[index].expanded == expanded) return {};
    const double oldHeight = height();
    const double top = blockTop(codes_[index].header.block());
    codeUi_[index].expanded = expanded;
    QTextCursor edit(doc_);
    edit.beginEditBlock();
    renderer().rewriteCode(index);
    edit.endEditBlock();
    return finish(top, oldHeight);
}

AnswerDocument::Change AnswerDocument::setCodeWrap(int index, bool wrap) {
    if (index < 0 || index >= codes_.size() || codeUi_[index].wrap == wrap) return {};
    const double oldHeight = height();
    const double top = blockTop(codes_[index].header.block());
    codeUi_[index].wrap = wrap;
    codeUi_[index].scroll = 0;
    QTextCursor edit(doc_);
    edit.beginEditBlock();
    renderer().rewriteCode(index);
    edit.endEditBlock();
    return finish(top, oldHeight);
}

AnswerDocument::Change AnswerDocument::setCodeScroll(int index, double scroll) {
    if (index < 0 || index >= codes_.size()) return {};
    const CodeBlock b = codeBlock(index);
    const double clamped = std::clamp(scroll, 0.0, std::max(0.0, b.contentWidth - b.body.width()));
    if (clamped == codeUi_[index].scroll) return {};
    codeUi_[index].scroll = clamped;
    const double h = height();
    const Change change{b.body.top(), h, h};
    emit changed(change);
    return change;
}

// ---- Painting and hit testing

int AnswerDocument::hitTest(QPointF point, Qt::HitTestAccuracy accuracy) const {
    for (int i : visibleCodes(QRectF(point, QSizeF(1, 1)))) {
        const CodeBlock b = codeBlock(i);
        if (b.body.contains(point)) point.rx() += b.scroll;
    }
    return doc_->documentLayout()->hitTest(point, accuracy);
}

AnswerDocument::Target AnswerDocument::targetAt(QPointF point) const {
    Target target;
    const int pos = hitTest(point, Qt::ExactHit);
    if (pos < 0) return target;
    const QTextBlock block = doc_->findBlock(pos);
    QTextCharFormat format;
    for (auto it = block.begin(); !it.atEnd(); ++it)
        if (it.fragment().contains(pos)) format = it.fragment().charFormat();
    switch (format.intProperty(TargetKind)) {
    case 1:
    case 2:
        target.kind = format.intProperty(TargetKind) == 1 ? Target::Kind::link : Target::Kind::image;
        target.href = format.stringProperty(TargetValue);
        target.url = linkTarget(target.href);
        break;
    case 3:
        target.kind = Target::Kind::citation;
        target.source = format.property(TargetValue).toLongLong();
        if (const Source *s = linkable_.find(target.source)) {
            target.url = s->link();
            target.toolTip = s->title;
        }
        break;
    default:
        break;
    }
    return target;
}

QString AnswerDocument::plainText(int from, int to) const {
    QString out;
    from = std::max(from, 0);
    for (QTextBlock b = doc_->findBlock(from); b.isValid() && b.position() < to; b = b.next()) {
        if (roleOf(b.blockFormat()) == BlockRole::spacer && b.next().isValid()) {
            // Between two chunks of one table: no line of its own.
            const QTextTable *next = QTextCursor(b.next()).currentTable();
            if (next && next->format().boolProperty(TableChunk) && previousChunk(doc_, next)) continue;
        }
        if (b.position() > from && !out.isNull()) out += u'\n';
        if (out.isNull()) out = QStringLiteral("");
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            const int start = std::max(from, frag.position()), end = std::min(to, frag.position() + frag.length());
            if (start >= end) continue;
            const QString text = frag.text().mid(start - frag.position(), end - start);
            const QString source = frag.charFormat().stringProperty(SourceText);
            if (frag.charFormat().boolProperty(AddedBreak)) continue;
            for (QChar c : text) {
                if (c == QChar::ObjectReplacementCharacter && !source.isEmpty())
                    out += source;
                else if (c.unicode() == 0x2066 || c.unicode() == 0x2069) // isolates around code
                    continue;
                else
                    out += c == QChar::LineSeparator ? QChar(u'\n') : c;
            }
        }
    }
    return out;
}

QList<QTextCursor> AnswerDocument::selectionCursors(int from, int to) const {
    const int last = doc_->characterCount() - 1;
    if (from > to) std::swap(from, to);
    from = std::clamp(from, 0, last);
    to = std::clamp(to, 0, last);
    QList<QTextCursor> out;
    const auto add = [&](int anchor, int position) {
        if (anchor >= position) return;
        QTextCursor c(doc_);
        c.setPosition(anchor);
        c.setPosition(position, QTextCursor::KeepAnchor);
        out.append(c);
    };
    for (int pos = from; pos < to;) {
        QTextCursor at(doc_);
        at.setPosition(pos);
        QTextTable *t = at.currentTable();
        if (!t) { // text up to the next table
            int next = to;
            for (QTextBlock b = doc_->findBlock(pos).next(); b.isValid() && b.position() < to; b = b.next())
                if (QTextCursor(b).currentTable()) {
                    next = b.position();
                    break;
                }
            add(pos, std::min(to, next == to ? to : next - 1));
            pos = next;
            continue;
        }
        // The cells in reading order, as a copy takes them: the first row's from the start
        // cell on, the whole rows between, the last row's up to the end cell. A cursor over
        // several cells highlights the rectangle they span, so at most three per table.
        const QTextTableCell first = t->cellAt(pos);
        const QTextBlock after = doc_->findBlock(t->lastPosition() + 1).next();
        const int afterTable = after.isValid() ? std::max(after.position(), pos + 1) : to;
        if (!first.isValid()) { // on the table's end
            pos = afterTable;
            continue;
        }
        const int columns = t->columns();
        const QTextTableCell end = to > t->lastPosition() ? t->cellAt(t->rows() - 1, columns - 1) : t->cellAt(to);
        const auto cells = [&](int r0, int c0, int r1, int c1) {
            const QTextTableCell a = t->cellAt(r0, c0), b = t->cellAt(r1, c1);
            if (a == b) // within one cell: its text
                add(std::max(pos, a.firstPosition()), std::min(to, a.lastPosition()));
            else
                add(a.firstPosition(), b.firstPosition());
        };
        int top = first.row(), bottom = end.row();
        if (top == bottom) {
            cells(top, first.column(), top, end.column());
        } else {
            if (first.column() > 0) cells(top++, first.column(), first.row(), columns - 1);
            if (end.column() < columns - 1) cells(bottom--, 0, end.row(), end.column());
            if (top <= bottom) cells(top, 0, bottom, columns - 1);
        }
        pos = afterTable;
    }
    return out;
}

AnswerDocument::TablePicture::TablePicture(QTextTable *t, QSizeF s, qreal r, QRgb tx, QRgb g)
    : table(t), size(s), ratio(r), text(tx), ground(g) {}

bool AnswerDocument::TablePicture::sameAs(const TablePicture &other) const {
    return table == other.table && size == other.size && ratio == other.ratio && text == other.text && ground == other.ground;
}

QRectF AnswerDocument::tablePictureArea(QTextTable *t) const {
    if (t->rows() * t->columns() < tableChunkCells / 2) return {};
    QAbstractTextDocumentLayout *layout = doc_->documentLayout();
    const QRectF r = layout->frameBoundingRect(t);
    // Its rows, in whole pixels: down to the next chunk, or to the end of the table
    // and no further than the block after it.
    const double top = std::floor(r.top());
    double bottom = std::ceil(r.bottom());
    if (QTextTable *next = nextChunk(doc_, t)) {
        bottom = std::floor(layout->frameBoundingRect(next).top());
    } else {
        const QTextBlock after = doc_->findBlock(t->lastPosition() + 1).next();
        if (after.isValid()) bottom = std::min(bottom, std::floor(blockTop(after) - after.blockFormat().topMargin()));
    }
    if (bottom <= top) return {};
    return QRectF(0, top, width_, bottom - top);
}

namespace {

// Within the budget, and not too large for one picture: else painted by Qt.
bool pictureFits(const QSize &pixels) {
    const qint64 bytes = qint64(pixels.width()) * pixels.height() * 4;
    return bytes <= (8 << 20) && tablePictureBytes + bytes <= tablePictureBudget;
}

// What drawing a row of a picture's pixels costs, as the last bands went (UI thread only): the
// height of the next band follows it. The least band keeps a step's own cost (finding the rows
// in the clip, the rows at its edges drawn twice) small beside its work.
double pictureMsPerRow = 0.008;
constexpr int leastBand = 48;
// What a paint may spend on the pictures of the tables it shows (painted by Qt until whole): a
// frame draws a band of one of them, never all of a long one.
constexpr std::chrono::microseconds paintBands{1000};

qint64 bytesOf(const QImage &image) { return image.isNull() ? 0 : image.sizeInBytes(); }

QRgb groundOf(const QColor &ground) {
    return ground.isValid() && ground.alpha() == 255 ? ground.rgba() : 0;
}

} // namespace

bool AnswerDocument::drawTablePicture(TablePicture &picture, const QRectF &area, QPainter::RenderHints hints,
                                      const QAbstractTextDocumentLayout::PaintContext &context,
                                      const QDeadlineTimer &deadline) const {
    const qreal ratio = picture.ratio;
    if (picture.image.isNull()) {
        const QSize pixels = (area.size() * ratio).toSize();
        if (!pictureFits(pixels)) return false;
        picture.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        if (picture.image.isNull()) return false;
        picture.image.setDevicePixelRatio(ratio);
        picture.drawn = 0;
    }
    QImage &image = picture.image;
    const int height = image.height();
    // The ground goes between the table's margins, in whole pixels: what the host paints in
    // them (a quote's bar) shows through as it does under Qt's painting.
    QRect cells;
    if (picture.ground && picture.table) {
        const QTextTableFormat f = picture.table->format();
        cells = QRect(QPoint(int(std::ceil(f.leftMargin() * ratio)), 0),
                      QPoint(int(std::floor((area.width() - f.rightMargin()) * ratio)) - 1, image.height() - 1));
    }
    QAbstractTextDocumentLayout::PaintContext c = context;
    bool drew = false;
    while (picture.drawn < height) {
        int rows = height - picture.drawn;
        if (!deadline.isForever()) {
            const double left = double(std::max<qint64>(0, deadline.remainingTimeNSecs())) / 1e6;
            const int fit = int(std::min(left * 0.8 / pictureMsPerRow, double(height)));
            if (fit < leastBand && drew) break;
            rows = std::min(rows, std::max(fit, leastBand));
            // No sliver left for a step of its own.
            if (height - picture.drawn - rows < leastBand) rows = height - picture.drawn;
        }
        QElapsedTimer clock;
        clock.start();
        const int top = picture.drawn, bottom = top + rows;
        for (int y = top; y < bottom; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            std::fill(line, line + image.width(), QRgb(0));
            if (y >= cells.top() && y <= cells.bottom())
                std::fill(line + cells.left(), line + cells.right() + 1, picture.ground);
        }
        // Qt draws the rows of the table that meet the clip: the band's, and one on each side
        // for what they draw into it; the painter's clip keeps each pixel to its band.
        const QRectF band(area.left(), area.top() + top / ratio, area.width(), rows / ratio);
        {
            QPainter p(&image);
            p.setRenderHints(hints);
            p.translate(-area.topLeft());
            if (rows < height) p.setClipRect(band);
            c.clip = band;
            doc_->documentLayout()->draw(&p, c);
        }
        picture.drawn = bottom;
        drew = true;
        if (!deadline.isForever() && rows < height) {
            const double perRow = double(clock.nsecsElapsed()) / 1e6 / rows;
            pictureMsPerRow = std::clamp(0.7 * pictureMsPerRow + 0.3 * perRow, 0.0002, 0.5);
        }
    }
    return true;
}

bool AnswerDocument::pictureATableAhead(qreal ratio, bool draw, QDeadlineTimer deadline, const QColor &ground) const {
    const QAbstractTextDocumentLayout::PaintContext context;
    const QRgb text = context.palette.color(QPalette::Text).rgba();
    const QRgb under = groundOf(ground);
    // No more than a paint keeps of the tables out of view: it would drop them again.
    if (std::count_if(tablePictures_.cbegin(), tablePictures_.cend(), [](const TablePicture &p) { return p.whole(); }) >= 6)
        return false;
    doc_->documentLayout()->documentSize();
    for (QTextFrame *frame : doc_->rootFrame()->childFrames()) {
        auto *t = qobject_cast<QTextTable *>(frame);
        const QRectF area = t ? tablePictureArea(t) : QRectF();
        if (area.isEmpty()) continue;
        const TablePicture wanted(t, area.size(), ratio, text, under);
        const auto same = [&](const TablePicture &p) { return p.sameAs(wanted); };
        const auto it = std::find_if(tablePictures_.begin(), tablePictures_.end(), same);
        const bool started = it != tablePictures_.end() && !it->image.isNull();
        if (it != tablePictures_.end() && it->whole()) continue;
        if (!started && !pictureFits((area.size() * ratio).toSize())) continue;
        if (!draw) return true;
        // What is kept of another width, ratio, palette or ground goes; a picture under way goes on.
        dropTablePictures([&](const TablePicture &p) { return p.table == t && !same(p); });
        auto picture = std::find_if(tablePictures_.begin(), tablePictures_.end(), same);
        if (picture == tablePictures_.end()) {
            tablePictures_.append(wanted);
            picture = tablePictures_.end() - 1;
        }
        const qint64 before = bytesOf(picture->image);
        drawTablePicture(*picture, area, QPainter::Antialiasing, context, deadline);
        tablePictureBytes += bytesOf(picture->image) - before;
        return true;
    }
    return false;
}

QList<QRectF> AnswerDocument::paintTablePictures(QPainter *painter, const QRectF &clip,
                                                 const QAbstractTextDocumentLayout::PaintContext &context,
                                                 QRgb ground) const {
    QList<QRectF> covered;
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1;
    const QRgb text = context.palette.color(QPalette::Text).rgba();
    const auto bytesIn = [](const QList<TablePicture> &list) {
        qint64 n = 0;
        for (const TablePicture &p : list) n += bytesOf(p.image);
        return n;
    };
    const qint64 before = bytesIn(tablePictures_);
    const QDeadlineTimer bands(paintBands, Qt::PreciseTimer);
    bool drew = false;
    QList<TablePicture> kept;
    for (QTextFrame *frame : doc_->rootFrame()->childFrames()) {
        auto *t = qobject_cast<QTextTable *>(frame);
        const QRectF area = t ? tablePictureArea(t) : QRectF();
        if (area.isEmpty() || area.top() > clip.bottom() || area.bottom() < clip.top()) continue;
        // Selected text is painted by Qt.
        bool selected = false;
        for (const QAbstractTextDocumentLayout::Selection &s : context.selections)
            selected = selected || (s.cursor.selectionStart() <= t->lastPosition() && s.cursor.selectionEnd() >= t->firstPosition());
        if (selected) continue;
        const TablePicture wanted(t, area.size(), ratio, text, ground);
        TablePicture picture;
        for (TablePicture &p : tablePictures_)
            if (p.sameAs(wanted)) picture = std::exchange(p, TablePicture{}); // its image not shared while drawn into
        if (!picture.table) { // painted once: by Qt, and remembered
            picture = wanted;
            picture.painted = true;
        } else if (!picture.whole() && !picture.painted) {
            picture.painted = true; // drawn ahead in part: Qt paints it this once, the steps go on
        } else if (!picture.whole()) {
            // Painted again: a band more of its picture, from where the steps left it; Qt paints
            // it until the picture is whole.
            if (!drew && !drawTablePicture(picture, area, painter->renderHints(), context, bands)) continue;
            drew = true;
            if (picture.whole()) {
                painter->drawImage(area.topLeft(), picture.image);
                covered.append(area);
            }
        } else {
            painter->drawImage(area.topLeft(), picture.image);
            covered.append(area);
        }
        kept.append(picture);
    }
    // The tables in view keep theirs, and a few others (a host may paint a strip at a time).
    for (const TablePicture &p : std::as_const(tablePictures_)) {
        if (kept.size() >= 6) break;
        if (p.table && std::none_of(kept.begin(), kept.end(), [&](const TablePicture &k) { return k.table == p.table; }))
            kept.append(p);
    }
    tablePictures_ = kept;
    tablePictureBytes += bytesIn(kept) - before;
    return covered;
}

void AnswerDocument::paint(QPainter *painter, const QRectF &clip,
                           QAbstractTextDocumentLayout::PaintContext context, const QColor &ground) const {
    QAbstractTextDocumentLayout *layout = doc_->documentLayout();
    layout->documentSize();
    painter->save();
    painter->setClipRect(clip, Qt::IntersectClip);
    painter->setRenderHint(QPainter::Antialiasing);

    // Code frames under the text.
    const QList<int> codes = visibleCodes(clip);
    QList<CodeBlock> visible;
    for (int i : codes) {
        const CodeBlock b = codeBlock(i);
        visible.append(b);
        const QPainterPath shape = toolkit::detail::cutPath(b.frame, AnswerStyle::codeCut);
        painter->fillPath(shape, style_.codeBackground);
        painter->save();
        painter->setClipPath(shape, Qt::IntersectClip);
        painter->fillRect(b.header, style_.codeHeader);
        painter->restore();
        painter->setPen(QPen(style_.codeOutline, 1));
        painter->drawPath(toolkit::detail::cutPath(b.frame.adjusted(0.5, 0.5, -0.5, -0.5), AnswerStyle::codeCut));
        if (!b.language.isEmpty()) {
            painter->setFont(style_.codeLabel.font());
            painter->setPen(style_.codeLabel.color);
            const QRectF label = b.header.adjusted(12, 0, -12, 0);
            const QString text = QFontMetricsF(painter->font()).elidedText(b.language, Qt::ElideRight, label.width() / 2);
            painter->drawText(label, Qt::AlignVCenter | toolkit::startEdge(b.rtl), text);
        }
    }

    // Rules, quote bars and list markers of the blocks in view.
    int first = layout->hitTest(QPointF(0, clip.top()), Qt::FuzzyHit);
    QTextBlock block = doc_->findBlock(std::max(first, 0));
    if (block.previous().isValid()) block = block.previous();
    const QFont markerFont = style_.base.font();
    const QFontMetricsF markerMetrics(markerFont);
    for (; block.isValid(); block = block.next()) {
        if (QTextTable *table = QTextCursor(block).currentTable()) {
            // Cells hold none of these, and their blocks' positions are the cell's: go
            // round the table in one step, not cell by cell.
            if (layout->frameBoundingRect(table).top() > clip.bottom()) break;
            block = doc_->findBlock(table->lastPosition() + 1);
            if (!block.isValid()) break;
        }
        const QTextBlockFormat f = block.blockFormat();
        const double top = blockTop(block);
        if (top - f.topMargin() > clip.bottom()) break;
        const double height = blockHeight(block);
        if (roleOf(f) == BlockRole::rule)
            painter->fillRect(QRectF(f.leftMargin(), top, width_ - f.leftMargin() - f.rightMargin(), 1), style_.rule);
        if (f.hasProperty(QuoteIds)) {
            const QVariantList ids = f.property(QuoteIds).toList();
            const QVariantList before = block.previous().blockFormat().property(QuoteIds).toList();
            const QVariantList after = block.next().blockFormat().property(QuoteIds).toList();
            for (const QVariant &id : ids) {
                const QuoteRecord &q = quotes_[id.toInt()];
                const double x = q.rtl ? width_ - q.offset - AnswerStyle::quoteBarWidth : q.offset;
                const double y0 = top - (before.contains(id) ? f.topMargin() : AnswerStyle::quoteInsetTop);
                const double y1 = top + height + (after.contains(id) ? 0 : AnswerStyle::quoteInsetBottom);
                painter->fillRect(QRectF(x, y0, AnswerStyle::quoteBarWidth, y1 - y0), style_.quoteBar);
            }
        }
        if (f.hasProperty(Marker) && block.layout()->lineCount() > 0) {
            const QTextLine line = block.layout()->lineAt(0);
            const double baseline = top + line.y() + line.ascent();
            const QString marker = f.stringProperty(Marker);
            const bool rtl = f.boolProperty(MarkerRtl);
            const double offset = f.doubleProperty(MarkerOffset);
            const double boxEnd = offset - AnswerStyle::bulletGap, boxStart = offset - AnswerStyle::listIndent;
            const double w = markerMetrics.horizontalAdvance(marker);
            double x;
            if (f.boolProperty(MarkerOrdered))
                x = rtl ? width_ - boxEnd : boxEnd - w;
            else
                x = rtl ? width_ - (boxStart + boxEnd) / 2 - w / 2 : (boxStart + boxEnd) / 2 - w / 2;
            painter->setFont(markerFont);
            painter->setPen(style_.base.color);
            painter->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
            painter->drawText(QPointF(x, baseline), marker);
        }
    }

    // The text; code scrolls sideways inside its frame.
    QRegion textRegion(clip.toAlignedRect());
    QList<QRectF> bodies;
    for (const CodeBlock &b : visible) {
        const QRectF body = b.body.adjusted(1, 0, -1, 0);
        bodies.append(body);
        textRegion -= body.toAlignedRect();
    }
    // Large tables from their pictures; Qt paints the rest, in the bands between them.
    QList<QRectF> pictured = paintTablePictures(painter, clip, context, groundOf(ground));
    std::sort(pictured.begin(), pictured.end(), [](const QRectF &a, const QRectF &b) { return a.top() < b.top(); });
    double bandTop = clip.top();
    for (int i = 0; i <= pictured.size(); ++i) {
        const double bandBottom = i < pictured.size() ? pictured[i].top() : clip.bottom();
        if (bandBottom > bandTop) {
            const QRectF band(clip.left(), bandTop, clip.width(), bandBottom - bandTop);
            context.clip = band;
            painter->save();
            painter->setClipRegion(textRegion & QRegion(band.toAlignedRect()), Qt::IntersectClip);
            layout->draw(painter, context);
            painter->restore();
        }
        if (i < pictured.size()) bandTop = std::max(bandTop, pictured[i].bottom());
    }
    context.clip = clip;
    for (int i = 0; i < visible.size(); ++i) {
        const QRectF body = bodies[i].intersected(clip);
        if (body.isEmpty()) continue;
        painter->save();
        painter->setClipRect(body, Qt::IntersectClip);
        painter->translate(-visible[i].scroll, 0);
        context.clip = body.translated(visible[i].scroll, 0);
        layout->draw(painter, context);
        painter->restore();
    }
    painter->restore();
}

// ---- Formulas

void AnswerDocument::setMathTypesetter(const MathTypesetter *typesetter) {
    if (typesetter == math_) return;
    math_ = typesetter;
    rebuild();
}

void AnswerDocument::formulaWritten(const InlineToken &token, const QTextCursor &source, bool display) {
    Formula f;
    f.source = source.selectedText();
    f.range = source;
    f.range.setKeepPositionOnInsert(true); // text written after it stays out of it
    QTextCursor at(doc_);
    at.setPosition(source.selectionStart() + 1);
    const QTextCharFormat chars = at.charFormat();
    f.key.tex = token.math.tex;
    f.key.display = display;
    f.key.color = chars.foreground().color().rgba();
    f.key.exHeight = QFontMetricsF(chars.font()).xHeight();
    f.key.pixelRatio = qApp ? qApp->devicePixelRatio() : 1.0;
    const int id = nextFormula_++;
    formulas_.insert(id, f);
    written_.append(id);
}

void AnswerDocument::typesetWritten() {
    const QList<int> written = std::exchange(written_, {});
    if (!math_) return;
    for (int id : written) {
        const MathKey key = formulas_.value(id).key;
        if (auto picture = math_->cached(key)) {
            showFormula(id, *picture, false);
            continue;
        }
        if (math_->isKnownToFail(key.tex, key.display)) continue;
        whenReady(this, math_->picture(key), [this, id](const FormulaPicture &picture) { showFormula(id, picture, true); });
    }
}

void AnswerDocument::dropRemovedFormulas() {
    for (auto it = formulas_.begin(); it != formulas_.end();)
        it = it->range.hasSelection() ? std::next(it) : formulas_.erase(it);
}

void AnswerDocument::showFormula(int id, const FormulaPicture &picture, bool notify) {
    auto it = formulas_.find(id);
    if (it == formulas_.end() || it->picture || it->range.selectedText() != it->source) return;
    const double oldHeight = notify ? height() : 0;
    QTextCursor c = it->range;
    const QTextBlock block = c.block();
    const double top = notify ? blockTop(block) - block.blockFormat().topMargin() : 0;
    QTextCursor at(doc_);
    at.setPosition(c.selectionStart() + 1);
    QTextCharFormat object = at.charFormat();
    object.setObjectType(MathObject);
    object.setProperty(MathIndex, id);
    object.setProperty(SourceText, it->source);
    object.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    object.setFontUnderline(false);
    object.clearBackground();
    it->picture = picture;
    if (notify) c.beginEditBlock();
    const int start = c.selectionStart(), end = c.selectionEnd();
    // The picture goes in before its source, which then goes: a place kept at the source's
    // end (where the next block starts) stays after the picture, not before it.
    QTextCursor put(doc_);
    put.setPosition(start);
    put.insertText(QString(QChar::ObjectReplacementCharacter), object);
    put.setPosition(end + 1, QTextCursor::KeepAnchor);
    put.removeSelectedText();
    // A taller picture makes its line taller; other lines keep their height.
    QTextBlockFormat f = c.blockFormat();
    if (f.lineHeightType() == QTextBlockFormat::FixedHeight && picture.size.height() > f.lineHeight()) {
        f.setLineHeight(f.lineHeight(), QTextBlockFormat::MinimumHeight);
        c.setBlockFormat(f);
    }
    if (notify) c.endEditBlock();
    it->range = QTextCursor(doc_);
    it->range.setPosition(start);
    it->range.setPosition(start + 1, QTextCursor::KeepAnchor);
    it->range.setKeepPositionOnInsert(true);
    it->source = QString(QChar::ObjectReplacementCharacter);
    if (notify) finish(top, oldHeight);
}

QSizeF AnswerDocument::formulaSize(QTextDocument *, int position, const QTextFormat &format) const {
    const auto it = formulas_.constFind(format.intProperty(MathIndex));
    if (it == formulas_.cend() || !it->picture) return {};
    QSizeF size = it->picture->size;
    if (it->key.display) { // as wide as the room it has, at most
        const QTextBlockFormat block = doc_->findBlock(position).blockFormat();
        size.setWidth(std::min(size.width(), std::max(1.0, width_ - block.leftMargin() - block.rightMargin())));
    }
    return size;
}

void AnswerDocument::drawFormula(QPainter *painter, const QRectF &rect, const QTextFormat &format) const {
    const auto it = formulas_.constFind(format.intProperty(MathIndex));
    if (it == formulas_.cend() || !it->picture) return;
    painter->save();
    painter->setClipRect(rect, Qt::IntersectClip);
    painter->drawImage(QPointF(rect.left() - it->scroll, rect.top()), it->picture->image);
    painter->restore();
}

QRectF AnswerDocument::formulaRect(int id) const {
    const auto it = formulas_.constFind(id);
    if (it == formulas_.cend() || !it->picture) return {};
    const int pos = it->range.selectionStart();
    const QTextBlock block = doc_->findBlock(pos);
    const QTextLine line = block.layout()->lineForTextPosition(pos - block.position());
    if (!line.isValid()) return {};
    const QSizeF size = formulaSize(doc_, pos, QTextFormat());
    // The object's left edge: in a right-to-left line the cursor before it stands at its right.
    const int at = pos - block.position();
    const double x = block.layout()->position().x() + std::min(line.cursorToX(at), line.cursorToX(at + 1));
    const QSizeF shown(std::min(it->picture->size.width(),
                                std::max(1.0, width_ - block.blockFormat().leftMargin() - block.blockFormat().rightMargin())),
                       it->picture->size.height());
    Q_UNUSED(size);
    return QRectF(QPointF(x, blockTop(block) + line.y() + (line.height() - shown.height()) / 2), shown);
}

QList<AnswerDocument::WideFormula> AnswerDocument::wideFormulasIn(const QRectF &area) const {
    doc_->documentLayout()->documentSize();
    QList<WideFormula> result;
    for (auto it = formulas_.cbegin(); it != formulas_.cend(); ++it) {
        if (!it->key.display || !it->picture) continue;
        const QRectF r = formulaRect(it.key());
        if (r.isEmpty() || it->picture->size.width() <= r.width() + 0.5 || !r.intersects(area)) continue;
        WideFormula w;
        w.id = it.key();
        w.viewport = r;
        w.contentWidth = it->picture->size.width();
        w.scroll = it->scroll;
        w.scrollBar = QRectF(r.left(), r.bottom(), r.width(), AnswerStyle::mathMargin);
        result.append(w);
    }
    return result;
}

AnswerDocument::Change AnswerDocument::setFormulaScroll(int id, double scroll) {
    auto it = formulas_.find(id);
    if (it == formulas_.end() || !it->picture) return {};
    const QRectF r = formulaRect(id);
    const double clamped = std::clamp(scroll, 0.0, std::max(0.0, it->picture->size.width() - r.width()));
    if (clamped == it->scroll) return {};
    it->scroll = clamped;
    const double h = height();
    const Change change{r.top(), h, h};
    emit changed(change);
    return change;
}

/*
 * Gives the code blocks of an answer their colours and handles their geometry, folding, wrapping
 * and scrolling. Finished blocks get spans from the highlighter's cache or from an asynchronous
 * request, while a block whose fence is still open is coloured piece by piece by a streaming
 * highlighter. Both paths store spans per line in the block's record and then repaint through
 * colorLines. Records in codes_ and view state in codeUi_ share one index, and a serial number
 * tells a late result whether its record was rewritten.
 */
#include "nembrix_ai/features/chat/markdown/answer_document.h"

#include "nembrix_ai/features/chat/code/streaming_code_highlighter.h"
#include "nembrix_ai/features/chat/markdown/answer_document_shared.h"
#include "nembrix_ai/features/chat/markdown/answer_renderer.h"

#include <algorithm>

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

using namespace answer;

// The address of the returned map is kept in the records and later compared, so it also serves as
// the identity of the palette.
const HighlightColorMap &AnswerDocument::colorMap() const {
    return style_.dark ? HighlightColorMap::dark() : HighlightColorMap::light();
}

// Null is accepted and turns highlighting off. The pointer is kept raw and copied into the fence
// callback, so the highlighter has to outlive its use here.
void AnswerDocument::setCodeHighlighter(const CodeHighlighter *highlighter) {
    if (highlighter == highlighter_) return;
    highlighter_ = highlighter;
    rebuild();
}

// The fresh serial makes any highlight reply still pending for the former text stale. A cache hit
// sets highlighted, which keeps highlightWritten from requesting the same block again.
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
    // Spans made for another palette or language would show wrong colours, so they are not carried
    // over.
    if (before == previousCodes_.cend() || before->colors != record.colors || before->language != record.language)
        return;
    // Spans can be fewer than lines, hence the three-way minimum: with 5 old lines, 3 of them with
    // spans, and 6 new lines, at most 3 are copied. Copying stops at the first line that differs.
    const qsizetype n = std::min({before->lines.size(), before->lineSpans.size(), record.lines.size()});
    for (qsizetype i = 0; i < n && before->lines[i] == record.lines[i]; ++i) record.lineSpans.append(before->lineSpans[i]);
}

void AnswerDocument::highlightWritten(int from) {
    if (!highlighter_) return;
    for (int i = from; i < codes_.size(); ++i) {
        const CodeRecord &r = codes_[i];
        // The open fence is left out because its colours come from startFenceColors.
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

// Only the last line can still be growing, so it is appended to the stored text of the complete
// ones instead of joining them all again. With 3 complete lines and 4 in the record, the fourth is
// appended.
QString AnswerDocument::fenceCode() const {
    const CodeRecord &r = codes_[fence_->code];
    return r.lines.size() > fence_->complete ? fence_->completeCode + r.lines.last() : fence_->completeCode;
}

void AnswerDocument::startFenceColors() {
    if (!fence_ || !highlighter_ || codes_[fence_->code].language.isEmpty()) return;
    const CodeRecord &r = codes_[fence_->code];
    StreamingCodeHighlighterOptions options;
    // Captures copies of the language and the pointers, not the record, since a reference into
    // codes_ could dangle once the list changes.
    options.highlight = [highlighter = highlighter_, language = r.language, colors = r.colors](const QString &code) {
        return highlighter->highlightPart(code, language, *colors);
    };
    fenceColors_ = std::make_unique<StreamingCodeHighlighter>(r.language, *r.colors, options);
    // Connected before setCode so that a result emitted during that call is not missed.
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
    // Grows the list so that the indexed writes stay in range; lines not reached yet hold empty
    // spans.
    if (r.lineSpans.size() < r.lines.size()) r.lineSpans.resize(r.lines.size());
    int k = 0;
    for (; k < pieces.size() && line + k < r.lines.size(); ++k) r.lineSpans[line + k] = pieces[k];
    colorLines(fence_->code, line, line + k);
}

// Recolours the half-open range from..to. Folded lines have no block in the document, so the range
// is cut to the shown ones; their spans stay in the record.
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
    // Height and top are read before the edit because finish needs the old values.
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
    // Covers only the blocks present between header and footer, so folded lines do not count.
    // Layout must be up to date, which codeBlock ensures beforehand.
    double widest = 0;
    for (QTextBlock b = r.header.block().next(); b.isValid() && b != r.footer.block(); b = b.next()) {
        const QTextLayout *layout = b.layout();
        for (int i = 0; i < layout->lineCount(); ++i) widest = std::max(widest, layout->lineAt(i).naturalTextWidth());
    }
    return widest + 2 * AnswerStyle::codePadding;
}

// An index out of range yields a default CodeBlock. Rectangles are in document coordinates and do
// not include the scroll offset, which is returned separately.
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
    // Clamped because the margins can exceed a narrow document's width.
    const double x0 = r.left, w = std::max(0.0, width_ - r.left - r.right);
    b.frame = QRectF(x0, top, w, footerTop + blockHeight(footer) - top);
    b.header = QRectF(x0, top, w, AnswerStyle::codeHeaderHeight);
    b.body = QRectF(x0, b.header.bottom(), w, footerTop - b.header.bottom());
    b.contentWidth = codeContentWidth(r);
    if (!ui.wrap && b.contentWidth > w)
        b.scrollBar = QRectF(x0 + AnswerStyle::codeCut, footerTop, w - 2 * AnswerStyle::codeCut,
                             AnswerStyle::codeScrollStrip);
    // Placed below the scroll strip even when there is no scroll bar, so its position does not
    // depend on the content width.
    if (b.foldable())
        b.foldButton = QRectF(x0, footerTop + AnswerStyle::codeScrollStrip, w, AnswerStyle::codeFoldHeight);
    return b;
}

QList<int> AnswerDocument::visibleCodes(const QRectF &area) const {
    QList<int> result;
    for (int i = 0; i < codes_.size(); ++i) {
        const QTextBlock header = codes_[i].header.block(), footer = codes_[i].footer.block();
        const double top = blockTop(header), bottom = blockTop(footer) + blockHeight(footer);
        // Inclusive on both edges: a block that merely touches the area counts.
        if (bottom >= area.top() && top <= area.bottom()) result.append(i);
    }
    return result;
}

QList<AnswerDocument::CodeBlock> AnswerDocument::codeBlocksIn(const QRectF &area) const {
    // Pending layout is completed first, as visibleCodes reads block positions without forcing it.
    doc_->documentLayout()->documentSize();
    QList<CodeBlock> result;
    for (int i : visibleCodes(area)) result.append(codeBlock(i));
    return result;
}

// Taken from the record, so a folded block still gives its full text.
QString AnswerDocument::code(int index) const {
    return index >= 0 && index < codes_.size() ? codes_[index].lines.join(u'\n') : QString();
}

AnswerDocument::Change AnswerDocument::setCodeExpanded(int index, bool expanded) {
    if (index < 0 || index >= codes_.size() || codeUi_[index].expanded == expanded) return {};
    const double oldHeight = height();
    const double top = blockTop(codes_[index].header.block());
    // Set after measuring the old geometry and before the rewrite, so that the block is rewritten
    // under the new state.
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
    // An offset chosen for the former line layout has no meaning after the switch.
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
    // With content 900 wide and a body of 600, the range is 0 to 300, so 450 becomes 300. Content
    // that fits allows only 0.
    const double clamped = std::clamp(scroll, 0.0, std::max(0.0, b.contentWidth - b.body.width()));
    if (clamped == codeUi_[index].scroll) return {};
    codeUi_[index].scroll = clamped;
    const double h = height();
    // Scrolling edits no text, so the same height serves as old and new, and the change begins at
    // the body, below the header.
    const Change change{b.body.top(), h, h};
    emit changed(change);
    return change;
}

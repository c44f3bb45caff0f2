/*
 * Paints the answer and maps points and ranges of it back to positions, targets, copied text and
 * highlights. Painting goes in layers: code frames first, then rules, quote bars and list markers,
 * then the text, and last the code bodies, each shifted by its own sideways scroll. The document's
 * layout knows nothing of that scroll, so hit testing adds what painting subtracts. Long tables
 * may be written as several chunks, and copying hides the seams between them. Layout must be
 * finished before positions are read, which is why painting first asks for the document's size.
 */
#include "nembrix_ai/features/chat/markdown/answer_document.h"

#include "nembrix_ai/features/chat/markdown/answer_document_shared.h"
#include "nembrix_ai/features/chat/markdown/link_opener.h"
#include "toolkit/cut_path.h"
#include "toolkit/start_alignment.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QPainter>
#include <QRegion>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>

using namespace answer;

int AnswerDocument::hitTest(QPointF point, Qt::HitTestAccuracy accuracy) const {
    for (int i : visibleCodes(QRectF(point, QSizeF(1, 1)))) {
        const CodeBlock b = codeBlock(i);
        // Code scrolled by 40 shows at x 100 what the layout holds at 140, so the layout is asked
        // about 140.
        if (b.body.contains(point)) point.rx() += b.scroll;
    }
    return doc_->documentLayout()->hitTest(point, accuracy);
}

AnswerDocument::Target AnswerDocument::targetAt(QPointF point) const {
    Target target;
    const int pos = hitTest(point, Qt::ExactHit);
    // An exact hit gives -1 where there is no text under the point.
    if (pos < 0) return target;
    const QTextBlock block = doc_->findBlock(pos);
    // Stays an empty format when no fragment holds the position; its TargetKind then reads as 0
    // and no target is set.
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
        // A citation whose source is not found keeps its kind and number, but gets no address or
        // tool tip.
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

// Gives the text from `from` up to, not including, `to`, one line per block. Object characters
// become the source they stand for, and characters added only for display are left out.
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
        // A null string means that no block was written yet, an empty one that a block without
        // text was. So a leading empty block still gets its line break, while a skipped spacer
        // adds none.
        if (out.isNull()) out = QStringLiteral("");
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            // For a fragment at 10 to 25 and a range of 12 to 20, start is 12 and end 20, so 8
            // characters are taken from offset 2.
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

// Splits a range into cursors that highlight what a copy would take. A single cursor would not do:
// once it spans several table cells, Qt selects the rectangle between them, or the whole table
// when one end is outside. The ends may come in either order and are clamped to the document.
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
            // next - 1 is the end of the block before the table; one further and the cursor would
            // stand in the first cell.
            add(pos, std::min(to, next == to ? to : next - 1));
            pos = next;
            continue;
        }
        // The cells in reading order, as a copy takes them: the first row's from the start
        // cell on, the whole rows between, the last row's up to the end cell. A cursor over
        // several cells highlights the rectangle they span, so at most three per table.
        const QTextTableCell first = t->cellAt(pos);
        const QTextBlock after = doc_->findBlock(t->lastPosition() + 1).next();
        // Goes on two blocks after the table, past the one that directly follows it. The max makes
        // each round advance, so the loop ends.
        const int afterTable = after.isValid() ? std::max(after.position(), pos + 1) : to;
        if (!first.isValid()) { // on the table's end
            pos = afterTable;
            continue;
        }
        const int columns = t->columns();
        // A range that runs beyond the table takes it up to its last cell.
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
            // With 3 columns, from row 1, column 1 to row 4, column 0: this takes row 1 from
            // column 1 on, the next line the one cell in row 4, and the last one rows 2 to 3
            // whole. If the two partial rows are neighbours, top passes bottom and nothing is left
            // for it.
            if (first.column() > 0) cells(top++, first.column(), first.row(), columns - 1);
            if (end.column() < columns - 1) cells(bottom--, 0, end.row(), end.column());
            if (top <= bottom) cells(top, 0, bottom, columns - 1);
        }
        pos = afterTable;
    }
    return out;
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
        // The header is a plain rectangle; the clip gives it the frame's cut corners.
        painter->setClipPath(shape, Qt::IntersectClip);
        painter->fillRect(b.header, style_.codeHeader);
        painter->restore();
        painter->setPen(QPen(style_.codeOutline, 1));
        // Moved in by half a pixel, so that the one pixel wide pen stays inside the filled shape.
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
    // Starts one block early: a quote's bar reaches below its last block, so it can be in view
    // when the block is not.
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
        // Blocks run downwards, so the first one that starts below the clip ends the loop.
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
                // Where the neighbour belongs to the same quote, the bar covers the whole top
                // margin, so the blocks' bars read as one; at the quote's ends it reaches out by
                // the insets instead. With top 100 and a margin of 8, a continued bar starts at
                // 92.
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
            // Numbers end at boxEnd, so that 9. and 10. line up at their dots; bullets are centred
            // in the box. With a box from 36 to 54 and a marker 10 wide, a number starts at 44 and
            // a bullet at 40. Right to left, the box is mirrored at width_.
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
        // Cut out of the main text pass, or the code would show twice: once unscrolled here and
        // once scrolled below.
        textRegion -= body.toAlignedRect();
    }
    // Large tables from their pictures; Qt paints the rest, in the bands between them.
    QList<QRectF> pictured = paintTablePictures(painter, clip, context, groundOf(ground));
    std::sort(pictured.begin(), pictured.end(), [](const QRectF &a, const QRectF &b) { return a.top() < b.top(); });
    double bandTop = clip.top();
    // One round more than there are pictures, for the band below the last. With a clip of 0 to 500
    // and pictures at 100 to 200 and 300 to 350, the bands are 0 to 100, 200 to 300 and 350 to
    // 500.
    for (int i = 0; i <= pictured.size(); ++i) {
        const double bandBottom = i < pictured.size() ? pictured[i].top() : clip.bottom();
        if (bandBottom > bandTop) {
            const QRectF band(clip.left(), bandTop, clip.width(), bandBottom - bandTop);
            // Tells the layout which blocks it may skip; the painter's clip does the exact
            // cutting, code bodies included.
            context.clip = band;
            painter->save();
            painter->setClipRegion(textRegion & QRegion(band.toAlignedRect()), Qt::IntersectClip);
            layout->draw(painter, context);
            painter->restore();
        }
        // The max keeps a picture that ends above an earlier one from moving the band back up.
        if (i < pictured.size()) bandTop = std::max(bandTop, pictured[i].bottom());
    }
    context.clip = clip;
    for (int i = 0; i < visible.size(); ++i) {
        const QRectF body = bodies[i].intersected(clip);
        if (body.isEmpty()) continue;
        painter->save();
        painter->setClipRect(body, Qt::IntersectClip);
        // The clip is set before the shift, so it stays on the frame while the code moves under
        // it. The layout works in unshifted coordinates, so its clip moves the other way: with a
        // scroll of 40, a body at 20 to 320 asks for 60 to 360.
        painter->translate(-visible[i].scroll, 0);
        context.clip = body.translated(visible[i].scroll, 0);
        layout->draw(painter, context);
        painter->restore();
    }
    painter->restore();
}

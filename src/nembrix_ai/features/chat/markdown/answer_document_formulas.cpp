/*
 * Swaps the source text of a formula for a typeset picture, then measures, paints and scrolls that
 * picture. While the document is written, a formula is noted under an id with its source range and
 * a key. A later pass asks the typesetter for the pictures, which come at once from its cache or
 * later through a future. A picture replaces the source as one object character whose format
 * carries the id, and sizing and painting find the record by that id. Until a picture comes, or if
 * none does, the source stays as text.
 */
#include "nembrix_ai/features/chat/markdown/answer_document.h"

#include "nembrix_ai/features/chat/markdown/answer_document_shared.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

using namespace answer;

void AnswerDocument::setMathTypesetter(const MathTypesetter *typesetter) {
    if (typesetter == math_) return;
    math_ = typesetter;
    rebuild();
}

// Expects `source` to select the formula's text as written. The stored range is a live cursor, so
// edits elsewhere in the document move it along.
void AnswerDocument::formulaWritten(const InlineToken &token, const QTextCursor &source, bool display) {
    Formula f;
    f.source = source.selectedText();
    f.range = source;
    f.range.setKeepPositionOnInsert(true); // text written after it stays out of it
    QTextCursor at(doc_);
    // A cursor reports the format of the character before it, so start + 1 reads the formula's
    // first character.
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
    // Emptied before any work, so an id is handled once. Without a typesetter the ids are dropped
    // as well.
    const QList<int> written = std::exchange(written_, {});
    if (!math_) return;
    for (int id : written) {
        const MathKey key = formulas_.value(id).key;
        if (auto picture = math_->cached(key)) {
            showFormula(id, *picture, false);
            continue;
        }
        if (math_->isKnownToFail(key.tex, key.display)) continue;
        // The callback holds the id, not an iterator: when the picture comes, formulas_ may have
        // changed, and showFormula looks the formula up again.
        whenReady(this, math_->picture(key), [this, id](const FormulaPicture &picture) { showFormula(id, picture, true); });
    }
}

void AnswerDocument::dropRemovedFormulas() {
    for (auto it = formulas_.begin(); it != formulas_.end();)
        it = it->range.hasSelection() ? std::next(it) : formulas_.erase(it);
}

void AnswerDocument::showFormula(int id, const FormulaPicture &picture, bool notify) {
    auto it = formulas_.find(id);
    // A late picture is dropped when its formula is gone, already has one, or its range no longer
    // holds the text it was made for.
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
    // plainText writes this in place of the object character, so a copied formula gives its
    // source.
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
    // With a source at 10 to 15, the object goes in at 10 and pushes the source to 11 to 16; that
    // is the stretch removed, hence end + 1.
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
    // Set anew over the one object character: dropRemovedFormulas needs a selection here, and
    // formulaRect the position.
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
        // With width_ 600 and margins of 20 and 0, a picture 900 wide is given 580; the rest is
        // reached by scrolling. The lower bound of 1 covers margins wider than the document.
        size.setWidth(std::min(size.width(), std::max(1.0, width_ - block.leftMargin() - block.rightMargin())));
    }
    return size;
}

void AnswerDocument::drawFormula(QPainter *painter, const QRectF &rect, const QTextFormat &format) const {
    const auto it = formulas_.constFind(format.intProperty(MathIndex));
    if (it == formulas_.cend() || !it->picture) return;
    painter->save();
    // Without the clip, a picture wider than its rectangle would be painted past it, on either
    // side once scrolled.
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
    // Asking for the size makes Qt finish the layout, which the line positions read in formulaRect
    // depend on.
    doc_->documentLayout()->documentSize();
    QList<WideFormula> result;
    for (auto it = formulas_.cbegin(); it != formulas_.cend(); ++it) {
        if (!it->key.display || !it->picture) continue;
        const QRectF r = formulaRect(it.key());
        // The half pixel of tolerance keeps a rounding difference from counting as too wide.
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
    // A picture 900 wide in a rectangle of 580 scrolls from 0 to 320. The inner max keeps the
    // upper bound from going below 0, which std::clamp does not allow.
    const double clamped = std::clamp(scroll, 0.0, std::max(0.0, it->picture->size.width() - r.width()));
    if (clamped == it->scroll) return {};
    it->scroll = clamped;
    const double h = height();
    // Old and new height are the same: scrolling moves nothing below the formula.
    const Change change{r.top(), h, h};
    emit changed(change);
    return change;
}

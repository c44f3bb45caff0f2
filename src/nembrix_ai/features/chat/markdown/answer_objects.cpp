/*
 * Measures and paints an answer's inline objects for Qt's text layout, choosing by the format's
 * object type. Citation chips are drawn from their format alone, while formulas go to the
 * callbacks in formulas_. Measuring and painting share the label, font and plate height helpers,
 * so that a chip fits the space reserved for it.
 */
#include "nembrix_ai/features/chat/markdown/answer_objects.h"

#include "nembrix_ai/features/chat/markdown/answer_layout.h"
#include "toolkit/painting.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextCharFormat>

namespace {

constexpr double chipInsetH = 4, chipInsetV = 1, chipSpace = 1;

// A missing or non-numeric TargetValue converts to 0, so the chip would read "0".
QString chipLabel(const QTextFormat &format) {
    return QString::number(format.property(answer::TargetValue).toLongLong());
}

QFont chipFont(const QTextFormat &format) {
    return format.property(answer::ChipFont).value<QFont>();
}

double chipPlateHeight(const QFont &font) {
    // pixelSize() is -1 for a font sized in points, hence the fallback to its measured height; a
    // 10 px font gives 10 * 1.2 + 2 = 14.
    const double px = font.pixelSize() > 0 ? font.pixelSize() : QFontMetricsF(font).height();
    return px * 1.2 + 2 * chipInsetV;
}

} // namespace

AnswerObjects::AnswerObjects(QObject *parent) : QObject(parent) {}

QSizeF AnswerObjects::chipSize(const QTextFormat &format) {
    const QFont font = chipFont(format);
    // Insets and outer space add 10 to the digits' advance: 6.5 becomes 16.5, rounded up to 17.
    const double width = QFontMetricsF(font).horizontalAdvance(chipLabel(format)) + 2 * chipInsetH + 2 * chipSpace;
    // As tall as the surrounding text's ascent, so that the plate sits at the top of
    // the line with its bottom on the baseline.
    const double ascent = QFontMetricsF(format.toCharFormat().font()).ascent();
    return {std::ceil(width), std::ceil(std::max(ascent, chipPlateHeight(font)))};
}

void AnswerObjects::paintChip(QPainter *painter, const QRectF &rect, const QTextFormat &format) {
    const QFont font = chipFont(format);
    // Takes the outer space off again; height beyond the plate's stays empty below it.
    const QRectF plate(rect.left() + chipSpace, rect.top(), rect.width() - 2 * chipSpace, chipPlateHeight(font));
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    toolkit::paintCutShape(*painter, plate, 8, format.property(answer::ChipFill).value<QColor>());
    painter->setFont(font);
    painter->setPen(format.property(answer::ChipText).value<QColor>());
    painter->drawText(plate, Qt::AlignCenter, chipLabel(format));
    painter->restore();
}

QSizeF AnswerObjects::intrinsicSize(QTextDocument *document, int position, const QTextFormat &format) {
    if (format.objectType() == answer::CitationObject) return chipSize(format);
    // Calling an empty std::function throws, so without a callback a formula gets the invalid
    // default size.
    if (format.objectType() == answer::MathObject && formulas_.size) return formulas_.size(document, position, format);
    return {};
}

void AnswerObjects::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int, const QTextFormat &format) {
    if (format.objectType() == answer::CitationObject)
        paintChip(painter, rect, format);
    else if (format.objectType() == answer::MathObject && formulas_.draw)
        formulas_.draw(painter, rect, format);
}

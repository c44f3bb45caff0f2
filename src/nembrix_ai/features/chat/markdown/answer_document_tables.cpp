#include "nembrix_ai/features/chat/markdown/answer_document.h"

#include "nembrix_ai/features/chat/markdown/answer_document_shared.h"

#include <algorithm>
#include <cmath>

#include <QElapsedTimer>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>

using namespace answer;

namespace {

// The bytes of all documents' table pictures (UI thread only): past the budget, tables
// are painted cell by cell.
qint64 tablePictureBytes = 0;
constexpr qint64 tablePictureBudget = 16 << 20;

} // namespace

void AnswerDocument::dropTablePictures(const std::function<bool(const TablePicture &)> &which) const {
    tablePictures_.removeIf([&](const TablePicture &p) {
        if (!which(p)) return false;
        tablePictureBytes -= p.image.sizeInBytes();
        return true;
    });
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

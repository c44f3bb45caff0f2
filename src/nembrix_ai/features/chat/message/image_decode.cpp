/*
 * Reads a picture's size from its header, fits a size into a width and pixel limit, and decodes
 * pictures on a small thread pool of its own. decodeImage() queues decodeNow(), which applies
 * boundedImageSize() before reading when the header gives a size, and after reading when it does
 * not.
 */
#include "nembrix_ai/features/chat/message/image_decode.h"

#include <QBuffer>
#include <QImageReader>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace {

// Each decoding may hold a whole picture for a moment (formats that cannot decode scaled are read
// whole, then scaled): two at a time bound that, whatever number of pictures come at once.
QThreadPool &pictureWorkers() {
    // The pool is never destroyed, so program exit does not wait in its destructor for a decode to
    // end. Idle threads end after five seconds.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(2);
        p->setExpiryTimeout(5000);
        return p;
    }();
    return *pool;
}

DecodedImage decodeNow(const QByteArray &bytes, int maxWidth, qint64 maxPixels) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    DecodedImage out;
    out.natural = reader.size();
    if (out.natural.isValid()) {
        const QSize target = boundedImageSize(out.natural, maxWidth, maxPixels);
        // Must come before read(), which is what applies it.
        if (target != out.natural) reader.setScaledSize(target);
    }
    out.image = reader.read();
    if (!out.natural.isValid() && !out.image.isNull()) {
        out.natural = out.image.size();
        const QSize target = boundedImageSize(out.natural, maxWidth, maxPixels);
        if (target != out.natural) out.image = out.image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return out;
}

} // namespace

std::optional<QSize> announcedImageSize(const QByteArray &bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead()) return std::nullopt;
    return reader.size();
}

QSize boundedImageSize(QSize size, int maxWidth, qint64 maxPixels) {
    if (size.isEmpty()) return size;
    double scale = 1;
    if (size.width() > maxWidth) scale = double(maxWidth) / size.width();
    const double pixels = double(size.width()) * size.height() * scale * scale;
    // The scale applies to both sides, hence the square root. For 4000 x 3000 with limits of 2000
    // wide and 750,000 pixels, the width gives 0.5 and 3,000,000 pixels; the root of 0.25 halves
    // the scale to 0.25, giving 1000 x 750.
    if (pixels > double(maxPixels)) scale *= std::sqrt(double(maxPixels) / pixels);
    if (scale >= 1) return size;
    // Rounding down stays within the limits, and the minimum of 1 keeps thin pictures from
    // vanishing: 10000 x 1 at a width of 100 becomes 100 x 1.
    return QSize(std::max(1, int(std::floor(size.width() * scale))), std::max(1, int(std::floor(size.height() * scale))));
}

QFuture<DecodedImage> decodeImage(QByteArray bytes, int maxWidth, qint64 maxPixels) {
    return QtConcurrent::run(&pictureWorkers(), [bytes = std::move(bytes), maxWidth, maxPixels] {
        return decodeNow(bytes, maxWidth, maxPixels);
    });
}

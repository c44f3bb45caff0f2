#pragma once
// Pictures from the service decoded on a worker thread, no larger than they are shown: a small
// file may hold a picture of tens of megapixels, and decoding or scaling it whole on the UI thread
// holds the window for seconds and takes its size in memory.

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QSize>

#include <optional>

struct DecodedImage {
    QImage image;  // null when the bytes are no picture
    QSize natural; // the picture's own size
};

// The size the picture's header announces (invalid when the header says none), or none when no
// reader knows the bytes. Reads the header only.
std::optional<QSize> announcedImageSize(const QByteArray &bytes);

// `size` scaled down (never up), keeping its proportions, to at most `maxWidth` wide and
// `maxPixels` in all.
QSize boundedImageSize(QSize size, int maxWidth, qint64 maxPixels);

// Decodes `bytes` on the pictures' worker thread (two at a time at most), scaled down to
// boundedImageSize(natural, maxWidth, maxPixels) as it is read.
QFuture<DecodedImage> decodeImage(QByteArray bytes, int maxWidth, qint64 maxPixels);

#pragma once
// What a picture from outside declares in its first bytes, read without decoding a pixel, and what
// decoding it would cost in memory by that declaration.
//
// A small file may declare a picture of any size, and a decoder trusts it: a progressive JPEG of
// 521 bytes declaring 20,000 x 20,000 pixels holds 1.2 GB of coefficients while it is decoded,
// whatever size it is decoded to, and a GIF draws its first frame of one pixel on its whole
// declared screen. Qt's own size() does not always say what its decoder allocates (for a GIF it
// gives the first frame's size), so the headers are read here, the way the decoders read them.
// Only the formats read here are ever decoded: PNG, JPEG, GIF and WebP.

#include <QByteArray>
#include <QSize>

#include <optional>

namespace toolkit {

struct PictureHeader {
    enum class Format { png, jpeg, gif, webp };
    Format format = Format::png;
    // The size of the picture the decoder makes: for a GIF, the screen its first frame is drawn on.
    QSize size;
    // Bytes a pixel of the decoder's picture at full size takes (PNG: 1, 4 or 8).
    int pixelBytes = 4;
    // The decoder reads straight to a smaller size (JPEG; PNG of 8-bit colour, not interlaced),
    // else it makes the whole picture first and a smaller one from it.
    bool scalesAsItReads = false;
    // Held while decoding, whatever size it is decoded to: a progressive or multi-scan JPEG's
    // coefficients and its rows, a GIF's copy of its screen to restore, an animated WebP's canvases.
    qint64 fixedBytes = 0;

    // Qt's name of the format, for QImageReader.
    QByteArray qtFormat() const;
};

// The header of `bytes`, or none when they are no picture of a format read here, or one that
// declares an empty size. Reads a few hundred bytes at most (a JPEG's markers up to its first
// scan, a GIF's blocks up to its first frame).
std::optional<PictureHeader> readPictureHeader(const QByteArray &bytes);

// The most memory any one picture's decoding may take.
inline constexpr qint64 pictureMemoryBudget = qint64(64) << 20;

// What decoding `header`'s picture to `size` takes at most, in bytes.
qint64 pictureDecodeBytes(const PictureHeader &header, QSize size);

// The size to decode to: `wanted` (at most the picture's own size, its proportions kept) when
// its decoding stays within `budget`, else the largest of its halvings that does; none when
// even the smallest would not, the picture being refused.
std::optional<QSize> pictureDecodeSize(const PictureHeader &header, QSize wanted,
                                       qint64 budget = pictureMemoryBudget);

// `size` scaled down (never up), keeping its proportions, to at most `maxWidth` wide and
// `maxPixels` in all.
QSize boundedPictureSize(QSize size, int maxWidth, qint64 maxPixels);

} // namespace toolkit

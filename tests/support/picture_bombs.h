#pragma once
// Small files that declare huge pictures (decompression bombs), made in place, for the tests and
// benches that show pictures are judged before they are decoded: each is a well-formed file of its
// format whose decoder, trusted, would take hundreds of megabytes or more.

#include <QByteArray>
#include <QList>
#include <QSize>

class QImage;

namespace bombs {

// `image` in `format` ("png", "jpeg", ...), a JPEG progressive when asked.
QByteArray encoded(const QImage &image, const char *format, bool progressive = false);

// A 16 x 16 JPEG (progressive or baseline) whose frame header declares `declared`: a progressive
// decoder keeps the coefficients of the whole declared picture (3 bytes a pixel at 4:2:0).
QByteArray jpeg(QSize declared, bool progressive);

// A PNG of one colour that really is `size` large: rows of zeros, deflated by hand at about
// 160:1, so that a 5700 x 5700 picture is a file of 200 KB that decodes to 32 MB, and to 130 MB more
// to be scaled.
// `colourType` and `bitDepth` as PNG has them (3 and 8: a palette of one colour).
QByteArray png(QSize size, int colourType = 3, int bitDepth = 8, bool interlaced = false);

// A GIF whose logical screen is `canvas` and whose `frames` frames are each a 1 x 1 pixel at the
// corner: its decoder draws the first frame on a picture of the whole screen.
QByteArray gif(QSize canvas, int frames = 1);

// A GIF of `frames` frames, each covering the whole `size` (any number of frames, one decoded).
// `restore` has each frame's graphic control ask for what it covers to be restored after it: the
// decoder keeps a second copy of that.
QByteArray animatedGif(QSize size, int frames, bool restore = false);

// An extended WebP header declaring a canvas of `canvas`, animated or not.
QByteArray webp(QSize canvas, bool animated);

struct Bomb {
    const char *name;
    QByteArray bytes;
    QSize declared;
};

// One bomb of each kind, at sizes Qt's own limit lets through: what a hostile service would send
// in place of every picture.
QList<Bomb> all();

} // namespace bombs

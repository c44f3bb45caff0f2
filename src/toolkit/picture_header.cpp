#include "toolkit/picture_header.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace toolkit {

namespace {

using Format = PictureHeader::Format;

quint32 be16(const uchar *p) { return quint32(p[0]) << 8 | p[1]; }
quint32 be32(const uchar *p) { return be16(p) << 16 | be16(p + 2); }
quint32 le16(const uchar *p) { return quint32(p[1]) << 8 | p[0]; }
quint32 le24(const uchar *p) { return le16(p) | quint32(p[2]) << 16; }
quint32 le32(const uchar *p) { return le24(p) | quint32(p[3]) << 24; }

// libpng's default limit on either side; larger ones it refuses.
constexpr quint32 kPngLargestSide = 1000000;

std::optional<PictureHeader> pngHeader(const uchar *p, qsizetype n) {
    // The signature, then IHDR as the first chunk.
    if (n < 8 + 8 + 13 || be32(p + 8) != 13 || std::memcmp(p + 12, "IHDR", 4) != 0) return std::nullopt;
    const uchar *h = p + 16;
    const quint32 width = be32(h), height = be32(h + 4);
    const int depth = h[8], colour = h[9];
    const bool interlaced = h[12] != 0;
    if (width == 0 || height == 0 || width > kPngLargestSide || height > kPngLargestSide) return std::nullopt;
    const auto depthIn = [depth](std::initializer_list<int> allowed) {
        return std::find(allowed.begin(), allowed.end(), depth) != allowed.end();
    };
    switch (colour) {
    case 0: if (!depthIn({1, 2, 4, 8, 16})) return std::nullopt; break;
    case 3: if (!depthIn({1, 2, 4, 8})) return std::nullopt; break;
    case 2: case 4: case 6: if (!depthIn({8, 16})) return std::nullopt; break;
    default: return std::nullopt;
    }
    PictureHeader header;
    header.format = Format::png;
    header.size = QSize(int(width), int(height));
    // Qt's PNG reader: 16 bits a channel to 64-bit pixels, colour to 32-bit ones, greys and
    // palettes to a byte; only 8-bit colour, not interlaced, is read straight to a smaller size.
    header.pixelBytes = depth == 16 ? 8 : colour == 2 || colour == 4 || colour == 6 ? 4 : 1;
    header.scalesAsItReads = depth == 8 && colour != 0 && colour != 3 && !interlaced;
    // Rows: the reader's own, and the sums of the rows read to a smaller size.
    header.fixedBytes = 32 * qint64(width);
    return header;
}

bool isFrameMarker(uchar m) { return m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc; }

// libjpeg's limits: larger sides, more components or other sampling factors it refuses.
constexpr quint32 kJpegLargestSide = 65500;
constexpr int kJpegMostComponents = 10;

std::optional<PictureHeader> jpegHeader(const uchar *p, qsizetype n) {
    struct Component {
        int h, v;
    };
    Component components[kJpegMostComponents];
    int count = 0;
    quint32 width = 0, height = 0;
    bool framed = false, progressive = false;
    // Markers from after SOI to the first scan (SOS), as the decoder reads its header.
    for (qsizetype i = 2; i < n;) {
        if (p[i] != 0xff) return std::nullopt;
        while (i < n && p[i] == 0xff) ++i; // fill bytes
        if (i >= n) return std::nullopt;
        const uchar marker = p[i++];
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) continue; // no length
        if (marker == 0xd9 || i + 2 > n) return std::nullopt;
        const qsizetype length = qsizetype(be16(p + i));
        if (length < 2 || i + length > n) return std::nullopt;
        const uchar *s = p + i + 2;
        const qsizetype size = length - 2;
        if (isFrameMarker(marker)) {
            if (framed || size < 6) return std::nullopt;
            framed = true;
            progressive = marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce;
            height = be16(s + 1);
            width = be16(s + 3);
            count = s[5];
            if (width == 0 || height == 0 || width > kJpegLargestSide || height > kJpegLargestSide) return std::nullopt;
            if (count < 1 || count > kJpegMostComponents || size < 6 + 3 * qsizetype(count)) return std::nullopt;
            for (int c = 0; c < count; ++c) {
                components[c] = {s[6 + 3 * c + 1] >> 4, s[6 + 3 * c + 1] & 15};
                if (components[c].h < 1 || components[c].h > 4 || components[c].v < 1 || components[c].v > 4)
                    return std::nullopt;
            }
        } else if (marker == 0xda) {
            if (!framed || size < 1) return std::nullopt;
            // A scan of fewer than all components means the others come in later scans: the
            // decoder keeps the whole picture's coefficients, as for a progressive one.
            const bool wholeCoefficients = progressive || s[0] < count;
            int hMax = 1, vMax = 1;
            for (int c = 0; c < count; ++c) hMax = std::max(hMax, components[c].h), vMax = std::max(vMax, components[c].v);
            PictureHeader header;
            header.format = Format::jpeg;
            header.size = QSize(int(width), int(height));
            header.scalesAsItReads = true;
            // Rows of every component, with the rows above and below that upsampling looks at.
            qint64 fixed = qint64(width) * count * vMax * 8 * 4;
            if (wholeCoefficients) {
                const auto up = [](qint64 a, qint64 b) { return (a + b - 1) / b; };
                for (int c = 0; c < count; ++c) {
                    const qint64 across = up(up(qint64(width) * components[c].h, hMax * 8), components[c].h) * components[c].h;
                    const qint64 down = up(up(qint64(height) * components[c].v, vMax * 8), components[c].v) * components[c].v;
                    fixed += across * down * 64 * 2; // 64 coefficients of two bytes a block
                }
            }
            header.fixedBytes = fixed;
            return header;
        }
        i += length;
    }
    return std::nullopt;
}

// Qt's GIF reader gives up on screens of this many pixels and more.
constexpr qint64 kGifMostPixels = qint64(16384) * 16384;

std::optional<PictureHeader> gifHeader(const uchar *p, qsizetype n) {
    if (n < 13) return std::nullopt;
    int screenWidth = int(le16(p + 6)), screenHeight = int(le16(p + 8));
    qsizetype i = 13;
    if (p[10] & 0x80) i += 3 * (qsizetype(2) << (p[10] & 7)); // the global colour table
    bool restore = false;
    while (i < n) {
        const uchar introducer = p[i++];
        if (introducer == 0x21) { // an extension: its label, then blocks until an empty one
            if (i >= n) return std::nullopt;
            const uchar label = p[i++];
            bool first = true;
            while (i < n && p[i] != 0) {
                const qsizetype block = p[i];
                if (i + 1 + block > n) return std::nullopt;
                // The graphic control's disposal of the next frame: 3 keeps a copy to restore.
                if (label == 0xf9 && first && block >= 1) restore = ((p[i + 1] >> 2) & 7) == 3;
                first = false;
                i += 1 + block;
            }
            ++i;
            continue;
        }
        if (introducer != 0x2c || i + 9 > n) return std::nullopt; // no frame before the end
        const int left = int(le16(p + i)), top = int(le16(p + i + 2));
        const int frameWidth = int(le16(p + i + 4)), frameHeight = int(le16(p + i + 6));
        // As the decoder takes it: a screen of no size is the first frame's extent.
        if (screenWidth <= 0) screenWidth = left + frameWidth;
        if (screenHeight <= 0) screenHeight = top + frameHeight;
        if (screenWidth <= 0 || screenHeight <= 0 || qint64(screenWidth) * screenHeight >= kGifMostPixels)
            return std::nullopt;
        PictureHeader header;
        header.format = Format::gif;
        header.size = QSize(screenWidth, screenHeight);
        if (restore) {
            const qint64 w = std::clamp(std::min(left + frameWidth, screenWidth) - left, 0, screenWidth);
            const qint64 h = std::clamp(std::min(top + frameHeight, screenHeight) - top, 0, screenHeight);
            header.fixedBytes = w * h * 4;
        }
        return header;
    }
    return std::nullopt;
}

// libwebp's limit on either side.
constexpr quint32 kWebpLargestSide = 16383;

std::optional<PictureHeader> webpHeader(const uchar *p, qsizetype n) {
    if (n < 30) return std::nullopt;
    const uchar *c = p + 12; // the first chunk
    const uchar *d = c + 8;
    quint32 width = 0, height = 0;
    bool animated = false;
    if (std::memcmp(c, "VP8X", 4) == 0) {
        animated = d[0] & 0x02;
        width = le24(d + 4) + 1;
        height = le24(d + 7) + 1;
    } else if (std::memcmp(c, "VP8 ", 4) == 0) {
        if (d[3] != 0x9d || d[4] != 0x01 || d[5] != 0x2a) return std::nullopt;
        width = le16(d + 6) & 0x3fff;
        height = le16(d + 8) & 0x3fff;
    } else if (std::memcmp(c, "VP8L", 4) == 0) {
        if (d[0] != 0x2f) return std::nullopt;
        const quint32 bits = le32(d + 1);
        width = (bits & 0x3fff) + 1;
        height = ((bits >> 14) & 0x3fff) + 1;
    } else {
        return std::nullopt;
    }
    if (width == 0 || height == 0 || width > kWebpLargestSide || height > kWebpLargestSide) return std::nullopt;
    PictureHeader header;
    header.format = Format::webp;
    header.size = QSize(int(width), int(height));
    // An animation is drawn on a canvas from each frame, and the picture handed out is a copy.
    if (animated) header.fixedBytes = 2 * qint64(width) * height * 4;
    return header;
}

qint64 area(QSize s) { return qint64(s.width()) * s.height(); }

} // namespace

QByteArray PictureHeader::qtFormat() const {
    switch (format) {
    case Format::png: return QByteArrayLiteral("png");
    case Format::jpeg: return QByteArrayLiteral("jpeg");
    case Format::gif: return QByteArrayLiteral("gif");
    case Format::webp: return QByteArrayLiteral("webp");
    }
    return {};
}

std::optional<PictureHeader> readPictureHeader(const QByteArray &bytes) {
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) return pngHeader(p, n);
    if (n >= 3 && p[0] == 0xff && p[1] == 0xd8 && p[2] == 0xff) return jpegHeader(p, n);
    if (n >= 6 && (std::memcmp(p, "GIF87a", 6) == 0 || std::memcmp(p, "GIF89a", 6) == 0)) return gifHeader(p, n);
    if (n >= 12 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WEBP", 4) == 0) return webpHeader(p, n);
    return std::nullopt;
}

qint64 pictureDecodeBytes(const PictureHeader &header, QSize size) {
    const QSize whole = header.size;
    const bool smaller = size != whole;
    const qint64 out = area(size) * 4;
    switch (header.format) {
    case Format::jpeg: {
        // The decoder reads to the eighths of the size it is asked for (Qt's choice, from its
        // reader), then Qt scales that to the size.
        int eighths = 8;
        if (smaller) {
            const double f = std::min(double(whole.width()) / size.width(), double(whole.height()) / size.height());
            eighths = std::clamp(int(std::ceil(8 / f)), 1, 8);
        }
        const QSize read((whole.width() * qint64(eighths) + 7) / 8, (whole.height() * qint64(eighths) + 7) / 8);
        return header.fixedBytes + area(read) * 4 + (read != size ? out : 0);
    }
    case Format::png:
        if (!smaller) return header.fixedBytes + area(whole) * header.pixelBytes;
        if (header.scalesAsItReads) return header.fixedBytes + out;
        // The whole picture, and for scaling a 32-bit copy of one of fewer bytes a pixel.
        return header.fixedBytes + area(whole) * (header.pixelBytes + (header.pixelBytes < 4 ? 4 : 0)) + out;
    case Format::gif:
    case Format::webp:
        return header.fixedBytes + area(whole) * 4 + (smaller ? out : 0);
    }
    return 0;
}

std::optional<QSize> pictureDecodeSize(const PictureHeader &header, QSize wanted, qint64 budget) {
    if (header.size.isEmpty()) return std::nullopt;
    QSize size = wanted.isEmpty() ? header.size : wanted.boundedTo(header.size);
    for (;;) {
        if (pictureDecodeBytes(header, size) <= budget) return size;
        if (size.width() <= 1 && size.height() <= 1) return std::nullopt;
        size = QSize(std::max(1, size.width() / 2), std::max(1, size.height() / 2));
    }
}

QSize boundedPictureSize(QSize size, int maxWidth, qint64 maxPixels) {
    if (size.isEmpty()) return size;
    double scale = 1;
    if (size.width() > maxWidth) scale = double(maxWidth) / size.width();
    const double pixels = double(size.width()) * size.height() * scale * scale;
    if (pixels > double(maxPixels)) scale *= std::sqrt(double(maxPixels) / pixels);
    if (scale >= 1) return size;
    return QSize(std::max(1, int(std::floor(size.width() * scale))), std::max(1, int(std::floor(size.height() * scale))));
}

} // namespace toolkit

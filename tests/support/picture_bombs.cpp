#include "support/picture_bombs.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <array>

namespace bombs {

namespace {

void put16be(QByteArray &out, quint32 v) {
    out.append(char((v >> 8) & 0xff));
    out.append(char(v & 0xff));
}

void put32be(QByteArray &out, quint32 v) {
    put16be(out, v >> 16);
    put16be(out, v & 0xffff);
}

void put16le(QByteArray &out, quint32 v) {
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

void put24le(QByteArray &out, quint32 v) {
    put16le(out, v & 0xffff);
    out.append(char((v >> 16) & 0xff));
}

void put32le(QByteArray &out, quint32 v) {
    put16le(out, v & 0xffff);
    put16le(out, v >> 16);
}

quint32 crc32(const QByteArray &bytes) {
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xffffffffu;
    for (const char b : bytes) c = table[(c ^ quint8(b)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

void chunk(QByteArray &png, const char *type, const QByteArray &data) {
    put32be(png, quint32(data.size()));
    QByteArray typed(type, 4);
    typed += data;
    png += typed;
    put32be(png, crc32(typed));
}

// Bits in deflate's order: values from their lowest bit, Huffman codes from their highest.
struct Bits {
    QByteArray out;
    quint32 acc = 0;
    int count = 0;
    void value(quint32 v, int n) {
        for (int i = 0; i < n; ++i) bit((v >> i) & 1);
    }
    void code(quint32 c, int n) {
        for (int i = n - 1; i >= 0; --i) bit((c >> i) & 1);
    }
    void bit(quint32 b) {
        acc |= b << count;
        if (++count == 8) {
            out.append(char(acc));
            acc = 0;
            count = 0;
        }
    }
    void flush() {
        if (count) out.append(char(acc));
        acc = 0;
        count = 0;
    }
};

// A zlib stream of `n` zero bytes: one block of fixed codes, a zero and then copies of 258 bytes
// at distance 1 (13 bits each).
QByteArray zeros(qint64 n) {
    Bits bits;
    bits.out.append(char(0x78));
    bits.out.append(char(0x01));
    bits.value(1, 1); // the last block
    bits.value(1, 2); // fixed codes
    qint64 left = n;
    if (left > 0) {
        bits.code(0x30, 8); // literal 0
        --left;
    }
    for (; left >= 258; left -= 258) {
        bits.code(0xc5, 8); // length 258
        bits.code(0, 5);    // distance 1
    }
    for (; left > 0; --left) bits.code(0x30, 8);
    bits.code(0, 7); // end of block
    bits.flush();
    // Adler-32 of zeros: its first sum stays 1, its second counts the bytes.
    put32be(bits.out, quint32((n % 65521) << 16 | 1));
    return bits.out;
}

} // namespace

QByteArray encoded(const QImage &image, const char *format, bool progressive) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

QByteArray jpeg(QSize declared, bool progressive) {
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(QColor(200, 60, 40));
    QByteArray bytes = encoded(small, "jpeg", progressive);
    // The frame header (SOFn): length, precision, height, width.
    for (qsizetype i = 2; i + 9 < bytes.size();) {
        const quint8 marker = quint8(bytes[i + 1]);
        const int length = quint8(bytes[i + 2]) << 8 | quint8(bytes[i + 3]);
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
            bytes[i + 5] = char(declared.height() >> 8);
            bytes[i + 6] = char(declared.height() & 0xff);
            bytes[i + 7] = char(declared.width() >> 8);
            bytes[i + 8] = char(declared.width() & 0xff);
            break;
        }
        i += 2 + length;
    }
    return bytes;
}

QByteArray png(QSize size, int colourType, int bitDepth, bool interlaced) {
    const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const auto rowBytes = [&](qint64 width) { return 1 + (width * channels * bitDepth + 7) / 8; };
    qint64 raw = 0;
    if (!interlaced) {
        raw = size.height() * rowBytes(size.width());
    } else {
        // Adam7's seven passes: start and step across and down.
        const int pass[7][4] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4}, {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
        for (const auto &p : pass) {
            const qint64 w = (size.width() - p[0] + p[1] - 1) / p[1], h = (size.height() - p[2] + p[3] - 1) / p[3];
            if (w > 0 && h > 0) raw += h * rowBytes(w);
        }
    }
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    put32be(header, quint32(size.width()));
    put32be(header, quint32(size.height()));
    header.append(char(bitDepth));
    header.append(char(colourType));
    header.append(char(0));
    header.append(char(0));
    header.append(char(interlaced ? 1 : 0));
    chunk(out, "IHDR", header);
    if (colourType == 3) chunk(out, "PLTE", QByteArray("\x30\x70\xc0", 3));
    chunk(out, "IDAT", zeros(raw));
    chunk(out, "IEND", QByteArray());
    return out;
}

namespace {

QByteArray gifStart(QSize canvas) {
    QByteArray out("GIF89a");
    put16le(out, quint32(canvas.width()));
    put16le(out, quint32(canvas.height()));
    out.append(char(0x80)); // a global table of two colours
    out.append(char(0));
    out.append(char(0));
    out.append(QByteArray("\x20\x60\xa0\xf0\xf0\xf0", 6));
    return out;
}

void gifFrame(QByteArray &out, QSize size, bool restore) {
    out.append(QByteArray("\x21\xf9\x04", 3));
    out.append(char(restore ? 3 << 2 : 1 << 2));
    out.append(QByteArray("\x0a\x00\x00\x00", 4)); // 100 ms, no transparency, block end
    out.append(char(0x2c));
    put16le(out, 0);
    put16le(out, 0);
    put16le(out, quint32(size.width()));
    put16le(out, quint32(size.height()));
    out.append(char(0));
    // Codes of 3 bits: clear, colour 0, end.
    out.append(QByteArray("\x02\x02\x44\x01\x00", 5));
}

} // namespace

QByteArray gif(QSize canvas, int frames) {
    QByteArray out = gifStart(canvas);
    for (int i = 0; i < frames; ++i) gifFrame(out, QSize(1, 1), false);
    out.append(char(0x3b));
    return out;
}

QByteArray animatedGif(QSize size, int frames, bool restore) {
    QByteArray out = gifStart(size);
    out.append(QByteArray("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19)); // loop for ever
    for (int i = 0; i < frames; ++i) gifFrame(out, size, restore);
    out.append(char(0x3b));
    return out;
}

QByteArray webp(QSize canvas, bool animated) {
    QByteArray body("WEBP");
    body += "VP8X";
    put32le(body, 10);
    body.append(char(animated ? 0x02 : 0x00));
    body.append(QByteArray(3, 0));
    put24le(body, quint32(canvas.width() - 1));
    put24le(body, quint32(canvas.height() - 1));
    if (animated) {
        body += "ANIM";
        put32le(body, 6);
        body.append(QByteArray(6, 0));
    }
    QByteArray out("RIFF");
    put32le(out, quint32(body.size()));
    return out + body;
}

QList<Bomb> all() {
    // Each within Qt's own limit on a decoded picture (128 MB), which looks at the picture made at
    // the end only.
    return {
        {"progressive jpeg 20000x20000", jpeg({20000, 20000}, true), {20000, 20000}},
        {"progressive jpeg 40000x40000", jpeg({40000, 40000}, true), {40000, 40000}},
        {"baseline jpeg 45000x45000", jpeg({45000, 45000}, false), {45000, 45000}},
        {"palette png 5700x5700", png({5700, 5700}), {5700, 5700}},
        {"16-bit png 4000x4000", png({4000, 4000}, 2, 16), {4000, 4000}},
        {"gif screen 5600x5600", gif({5600, 5600}), {5600, 5600}},
        {"animated webp 16000x16000", webp({16000, 16000}, true), {16000, 16000}},
    };
}

} // namespace bombs

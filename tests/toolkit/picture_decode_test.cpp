#include "toolkit/picture_decode.h"
#include "toolkit/picture_header.h"

#include "support/async_test_util.h"
#include "support/held_picture_workers.h"
#include "support/peak_memory.h"
#include "support/picture_bombs.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QProcess>

#include <memory>

using toolkit::DecodedPicture;
using toolkit::PictureDecode;
using toolkit::PictureHeader;
using Format = toolkit::PictureHeader::Format;

namespace {

using bombs::encoded;

QImage noise(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    quint32 seed = 7;
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) line[x] = (seed = seed * 1664525u + 1013904223u) | 0xff000000u;
    }
    return image;
}

// The first scan of a baseline JPEG made to carry fewer components than the frame.
QByteArray withPartialFirstScan(QByteArray jpeg) {
    for (qsizetype i = 2; i + 4 < jpeg.size();) {
        const quint8 marker = quint8(jpeg[i + 1]);
        if (marker == 0xda) {
            jpeg[i + 4] = char(1);
            break;
        }
        i += 2 + (quint8(jpeg[i + 2]) << 8 | quint8(jpeg[i + 3]));
    }
    return jpeg;
}

QByteArray webpChunk(const char *fourcc, QByteArray payload) {
    QByteArray riff("RIFF\0\0\0\0WEBP", 12);
    riff += QByteArray(fourcc, 4);
    const quint32 n = quint32(payload.size());
    riff += QByteArray::fromRawData(reinterpret_cast<const char *>(&n), 4); // little-endian host
    riff += payload;
    riff += QByteArray(16, 0);
    return riff;
}

} // namespace

// What a picture declares is read from its header the way its decoder reads it: for a GIF the
// screen its first frame is drawn on (Qt's size() gives the frame's), for a JPEG whatever comes
// before its frame header. Other formats, and headers that are cut or out of the decoders'
// limits, are not read.
TEST(PictureHeader, ReadsWhatEachFormatDeclaresAndNothingElse) {
    const QByteArray jpeg = encoded(noise({64, 48}), "jpeg");
    struct Case {
        const char *name;
        QByteArray bytes;
        std::optional<Format> format;
        QSize size;
    } cases[] = {
        {"png", encoded(noise({64, 48}), "png"), Format::png, {64, 48}},
        {"png of 16 bits", bombs::png({300, 200}, 2, 16), Format::png, {300, 200}},
        {"jpeg", jpeg, Format::jpeg, {64, 48}},
        {"progressive jpeg", encoded(noise({64, 48}), "jpeg", true), Format::jpeg, {64, 48}},
        {"gif of one frame", bombs::gif({64, 48}), Format::gif, {64, 48}},
        {"gif: a pixel on a large screen", bombs::gif({8000, 6000}), Format::gif, {8000, 6000}},
        {"gif: a screen of no size", bombs::gif({0, 0}), Format::gif, {1, 1}},
        {"webp, extended", bombs::webp({640, 480}, false), Format::webp, {640, 480}},
        {"webp, lossy", webpChunk("VP8 ", QByteArray("\x00\x00\x00\x9d\x01\x2a\x80\x02\xe0\x01", 10)), Format::webp, {640, 480}},
        {"webp, lossless", webpChunk("VP8L", QByteArray("\x2f\x7f\x82\x77\x00", 5)), Format::webp, {640, 479}},
        {"bmp", encoded(noise({64, 48}), "bmp"), std::nullopt, {}},
        {"svg", QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='9' height='9'/>"), std::nullopt, {}},
        {"ico", QByteArray("\0\0\1\0\1\0\0\0\0\0\1\0\x20\0", 14), std::nullopt, {}},
        {"junk", QByteArray("not a picture at all"), std::nullopt, {}},
        {"empty", QByteArray(), std::nullopt, {}},
        {"png of no width", bombs::png({0, 10}), std::nullopt, {}},
        {"png over libpng's limit", bombs::png({2000000, 1}), std::nullopt, {}},
        {"png of a bad depth", bombs::png({10, 10}, 2, 4), std::nullopt, {}},
        {"jpeg of no height", bombs::jpeg({100, 0}, false), std::nullopt, {}},
        {"jpeg of a scan before its frame", QByteArray("\xff\xd8\xff\xda\x00\x08\x03\x01\x00\x02\x11\x03\x11", 13), std::nullopt, {}},
        {"jpeg cut before its scan", jpeg.left(jpeg.indexOf("\xff\xda")), std::nullopt, {}},
        {"gif without a frame", QByteArray("GIF89a\x10\x00\x10\x00\x00\x00\x00\x3b", 14), std::nullopt, {}},
        {"webp of another chunk", webpChunk("ALPH", QByteArray(10, 0)), std::nullopt, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<PictureHeader> header = toolkit::readPictureHeader(c.bytes);
        ASSERT_EQ(header.has_value(), c.format.has_value());
        if (!header) continue;
        EXPECT_EQ(header->format, *c.format);
        EXPECT_EQ(header->size, c.size);
    }
    // Qt's own reader says the large screen is one pixel, and would draw it on 8000 x 6000.
    QBuffer buffer;
    buffer.setData(bombs::gif({8000, 6000}));
    buffer.open(QIODevice::ReadOnly);
    EXPECT_EQ(QImageReader(&buffer).size(), QSize(1, 1));
    // No prefix of a header is misread: each is refused or reads as the whole does.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<PictureHeader> whole = toolkit::readPictureHeader(c.bytes);
        for (qsizetype n = 0; n < std::min<qsizetype>(c.bytes.size(), 700); ++n) {
            const std::optional<PictureHeader> part = toolkit::readPictureHeader(c.bytes.left(n));
            if (part) {
                EXPECT_EQ(part->size, whole ? whole->size : QSize(-7, -7)) << n;
            }
        }
    }
}

// Each picture is counted at what its decoder holds: a progressive JPEG (or one whose first scan
// leaves out a component) at its whole picture's coefficients whatever size it is read to, a
// baseline one at the eighths its decoder reads, a PNG at its whole size unless it is 8-bit colour
// read straight to a smaller size, a GIF at its whole screen. Past the budget at every size, it
// is refused; a view that asks for more than fits gets less.
TEST(PictureHeader, RefusesWhatCouldTakeMoreThanTheBudgetAtAnySize) {
    const QSize chat(760, 760);
    const auto baseline20k = bombs::jpeg({20000, 20000}, false);
    struct Case {
        const char *name;
        QByteArray bytes;
        QSize wanted;
        std::optional<QSize> to;
    } cases[] = {
        {"progressive jpeg 20000", bombs::jpeg({20000, 20000}, true), chat, std::nullopt},
        {"progressive jpeg 4800 (70 MB of coefficients)", bombs::jpeg({4800, 4800}, true), chat, std::nullopt},
        {"progressive jpeg 3000", bombs::jpeg({3000, 3000}, true), chat, chat},
        {"baseline jpeg, first scan of one component", withPartialFirstScan(bombs::jpeg({4800, 4800}, false)), chat, std::nullopt},
        {"baseline jpeg 20000, for the chat", baseline20k, chat, chat},
        {"baseline jpeg 20000, asked whole", baseline20k, QSize(20000, 20000), QSize(2500, 2500)},
        {"baseline jpeg 60000", bombs::jpeg({60000, 60000}, false), chat, std::nullopt},
        {"rgb png 5790, read scaled", bombs::png({5790, 5790}, 2, 8), chat, chat},
        {"rgb png 5790, interlaced", bombs::png({5790, 5790}, 2, 8, true), chat, std::nullopt},
        {"palette png 15000", bombs::png({15000, 15000}), chat, std::nullopt},
        {"palette png 3000", bombs::png({3000, 3000}), chat, chat},
        {"16-bit png 3000", bombs::png({3000, 3000}, 6, 16), chat, std::nullopt},
        {"gif screen 8000", bombs::gif({8000, 8000}), chat, std::nullopt},
        {"gif screen 3000", bombs::gif({3000, 3000}), chat, chat},
        {"gif screen 4100", bombs::gif({4100, 4100}), chat, std::nullopt},
        {"gif of 3500 kept to restore", bombs::animatedGif({3500, 3500}, 2, true), chat, std::nullopt},
        {"gif of 3500 not kept", bombs::animatedGif({3500, 3500}, 2), chat, chat},
        {"animated webp 16000", bombs::webp({16000, 16000}, true), chat, std::nullopt},
        {"webp 3000", bombs::webp({3000, 3000}, false), chat, chat},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<PictureHeader> header = toolkit::readPictureHeader(c.bytes);
        ASSERT_TRUE(header);
        const std::optional<QSize> to = toolkit::pictureDecodeSize(*header, c.wanted);
        EXPECT_EQ(to, c.to);
        if (to) {
            EXPECT_LE(toolkit::pictureDecodeBytes(*header, *to), toolkit::pictureMemoryBudget);
        }
    }
}

// What is decoded stays within what it was judged to take: pictures of each kind near the budget
// decode to the size asked for, and the process's peak grows by no more than the judgement said.
TEST(PictureDecode, ADecodeTakesNoMoreThanItWasJudgedToTake) {
    struct Case {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"progressive jpeg 3000", encoded(noise({3000, 3000}), "jpeg", true)},
        {"baseline jpeg declaring 20000", bombs::jpeg({20000, 20000}, false)},
        {"palette png 3000", bombs::png({3000, 3000})},
        {"rgb png 5790", bombs::png({5790, 5790}, 2, 8)},
        {"gif screen 3000", bombs::gif({3000, 3000})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto judged = toolkit::judgePicture(c.bytes, [](QSize own) { return own.scaled(760, 760, Qt::KeepAspectRatio).boundedTo(own); });
        ASSERT_TRUE(judged);
        const qint64 estimate = toolkit::pictureDecodeBytes(*toolkit::readPictureHeader(c.bytes), judged->decodeTo);
        const testutil::PeakMemory peak;
        std::optional<DecodedPicture> got;
        PictureDecode decode(c.bytes, judged->decodeTo);
        QObject::connect(&decode, &PictureDecode::finished, [&](const DecodedPicture &p) { got = p; });
        ASSERT_TRUE(testutil::waitUntil([&] { return got.has_value(); }, std::chrono::seconds(60)));
        EXPECT_EQ(got->image.size(), judged->decodeTo);
        EXPECT_EQ(got->size, judged->size);
        // Qt's own limit is the budget too, should a header be misread.
        EXPECT_EQ(QImageReader::allocationLimit(), int(toolkit::pictureMemoryBudget >> 20));
        if (peak.available()) {
#if defined(__SANITIZE_ADDRESS__)
            const double slack = 1.25;
#else
            const double slack = 1.0;
#endif
            EXPECT_LE(peak.growthMb(), slack * double(estimate) / (1 << 20) + 8) << "judged " << estimate / (1 << 20) << " MB";
        }
    }
}

// A decode whose owner has gone, or that was cancelled, before a worker took it up never runs
// and says nothing; a sign-out drops every decode asked for before it, queued or running.
TEST(PictureDecode, UnwantedDecodesNeverBeginAndTheirResultsAreDropped) {
    const QByteArray bytes = encoded(noise({200, 100}), "png");
    const quint64 before = toolkit::pictureDecodesBegun();
    int results = 0;
    const auto start = [&](QObject *owner) {
        auto *d = new PictureDecode(bytes, QSize(100, 50), owner);
        QObject::connect(d, &PictureDecode::finished, [&](const DecodedPicture &p) { results += !p.image.isNull(); });
        return d;
    };
    {
        testutil::HeldPictureWorkers held;
        QObject kept;
        auto left = std::make_unique<QObject>();
        start(&kept);
        start(&kept); // the two that the workers take up and hold
        ASSERT_TRUE(testutil::waitUntil([&] { return held.waiting == 2; }, std::chrono::seconds(10)));
        for (int i = 0; i < 10; ++i) start(left.get());
        start(&kept)->cancel();
        start(&kept); // still wanted
        left.reset(); // the conversation is left
        held.release();
        ASSERT_TRUE(toolkit::waitForPictureDecodes(30000));
        testutil::pump(std::chrono::milliseconds(20));
        EXPECT_EQ(toolkit::pictureDecodesBegun() - before, 3u) << "the two held and the one still wanted";
        EXPECT_EQ(results, 3);
    }
    {
        testutil::HeldPictureWorkers held;
        QObject owner;
        const quint64 begun = toolkit::pictureDecodesBegun();
        results = 0;
        start(&owner);
        start(&owner);
        ASSERT_TRUE(testutil::waitUntil([&] { return held.waiting == 2; }, std::chrono::seconds(10)));
        for (int i = 0; i < 5; ++i) start(&owner);
        toolkit::dropPictureDecodes(); // a sign-out
        start(&owner);                 // asked for in the next session
        held.release();
        ASSERT_TRUE(toolkit::waitForPictureDecodes(30000));
        testutil::pump(std::chrono::milliseconds(20));
        EXPECT_EQ(toolkit::pictureDecodesBegun() - begun, 3u) << "the two running and the one after";
        EXPECT_EQ(results, 1) << "only the one asked for after the sign-out";
    }
}

// A decode still running when the application ends is waited for before anything static goes:
// a program that ends while its workers decode, whose statics check that no decode outlives them.
TEST(PictureDecode, TheWorkersAreJoinedBeforeTheApplicationsStaticsGo) {
    QProcess program;
    program.start(QStringLiteral(LOOM_TEST_PROGRAMS_DIR "/picture_exit"));
    ASSERT_TRUE(program.waitForFinished(30000));
    const QByteArray said = program.readAllStandardOutput() + program.readAllStandardError();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << said.constData();
    EXPECT_EQ(program.exitCode(), 0) << said.constData();
    EXPECT_TRUE(said.contains("decodes done before statics")) << said.constData();
}

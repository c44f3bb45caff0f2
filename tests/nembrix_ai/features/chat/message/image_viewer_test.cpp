/*
 * Tests the picture viewer from the outside: each viewer test opens it with showGeneratedImage
 * over a plain window and finds its buttons and picture by object name among that window's
 * children. Because testutil::run returns only when the viewer closes, the clicks and readings are
 * put on a timer before the call and happen while it waits. What the timers read goes into locals
 * that are checked afterwards. Decoding is watched through a running count of decodes begun, so
 * those checks compare against a starting value. The pan and zoom widget is also tested alone,
 * without a viewer.
 */
#include "nembrix_ai/features/chat/message/image_viewer.h"

#include "nembrix_ai/l10n/app_strings.h"
#include "support/async_test_util.h"
#include "support/held_picture_workers.h"
#include "support/picture_bombs.h"
#include "toolkit/async.h"
#include "toolkit/picture_decode.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QPushButton>
#include <QTimer>

namespace {

// Encodes a plain 400 by 200 picture in memory, so the tests need no file on disk. PNG bytes also
// let the copy and save test compare exactly what went in with what came out.
QByteArray pngBytes() {
    QImage image(QSize(400, 200), QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

TEST(ImageViewer, CopiesAndSavesTheBytesUnchangedAndStaysOpenUntilClosed) {
    const auto savedSave = saveGeneratedImage;
    const auto savedCopy = copyImageToClipboard;
    QStringList suggested;
    QByteArray written, copied;
    bool cancel = false;
    saveGeneratedImage = [&](QString name, QByteArray bytes) -> QCoro::Task<std::optional<QString>> {
        suggested << name;
        written = bytes;
        if (cancel) co_return std::nullopt;
        co_return QStringLiteral("/tmp/x.png");
    };
    copyImageToClipboard = [&](QByteArray bytes) -> QCoro::Task<> {
        copied = bytes;
        co_return;
    };
    QWidget window;
    window.resize(900, 700);
    window.show();
    const QByteArray bytes = pngBytes();
    // A name from the service is cleaned; an empty one becomes "image.png".
    for (const QString &name : {QStringLiteral("../evil/\u0007chart.png"), QString()}) {
        GeneratedFile file{QStringLiteral("f1"), name, QStringLiteral("image/png"), QStringLiteral("image"), std::nullopt};
        bool stayedOpen = false;
        QTimer::singleShot(20, &window, [&] {
            window.findChild<QPushButton *>(QStringLiteral("image-copy"))->click();
            window.findChild<QPushButton *>(QStringLiteral("image-save"))->click();
            // A second timer lets the event loop run after both clicks; a viewer that closed
            // itself on copy or save would no longer show its close button by then.
            QTimer::singleShot(20, &window, [&] {
                QPushButton *close = window.findChild<QPushButton *>(QStringLiteral("image-close"));
                stayedOpen = close->isVisible();
                close->click();
            });
        });
        QWidget *context = &window;
        testutil::run(showGeneratedImage(context, file, bytes)); // ends when the viewer closes
        EXPECT_TRUE(stayedOpen);
    }
    // The first name loses its folders and the control character, leaving "chart.png".
    EXPECT_EQ(suggested, QStringList({QStringLiteral("chart.png"), QStringLiteral("image.png")}));
    EXPECT_EQ(written, bytes);
    EXPECT_EQ(copied, bytes);
    saveGeneratedImage = savedSave;
    copyImageToClipboard = savedCopy;
}

TEST(ImagePanZoom, ZoomKeepsThePointUnderThePointer) {
    QImage image(QSize(400, 200), QImage::Format_ARGB32);
    image.fill(Qt::green);
    ImagePanZoom view(image);
    view.resize(400, 400);
    view.show();
    view.fit();
    const double fitted = view.zoom();
    // The point lies 100 pixels right of the view's centre, so a zoom about the centre would shift
    // the x coordinate found below and fail the test.
    const QPointF at(300, 200);
    const QPointF before = (at - view.offset()) / view.zoom(); // picture coordinates under the pointer
    view.zoomBy(4, at);
    EXPECT_DOUBLE_EQ(view.zoom(), fitted * 4);
    const QPointF after = (at - view.offset()) / view.zoom();
    EXPECT_NEAR(after.x(), before.x(), 0.5);
    EXPECT_NEAR(after.y(), before.y(), 0.5);
    view.fit();
    EXPECT_DOUBLE_EQ(view.zoom(), fitted);
}

// A picture of tens of megapixels in a small file: the viewer decodes it on a worker, no larger
// than twice what the window shows of it, while zoom and position stay in the picture's own pixels.
TEST(ImageViewer, AHugePictureIsDecodedNoLargerThanTheWindowCanShow) {
    QImage huge(QSize(5790, 5790), QImage::Format_RGB32);
    huge.fill(Qt::darkCyan);
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        huge.save(&buffer, "PNG");
    }
    // Frees about 134 MB (5790 x 5790 pixels of 4 bytes) before the viewer decodes its own copy.
    huge = QImage();
    QWidget window;
    window.resize(900, 700);
    window.show();
    GeneratedFile file{QStringLiteral("f1"), QStringLiteral("big.png"), QStringLiteral("image/png"),
                       QStringLiteral("image"), std::nullopt};
    QSize shown, natural;
    double fitted = 0;
    QTimer::singleShot(0, &window, [&] {
        auto *picture = window.findChild<ImagePanZoom *>(QStringLiteral("image-pan-zoom"));
        ASSERT_NE(picture, nullptr);
        // Waiting here keeps the event loop turning inside the timer's callback, so the worker's
        // result can arrive while the viewer is still open.
        ASSERT_TRUE(testutil::waitUntil([&] { return !picture->image().isNull(); }, std::chrono::seconds(30)));
        shown = picture->image().size();
        natural = picture->naturalSize();
        fitted = picture->zoom();
        window.findChild<QPushButton *>(QStringLiteral("image-close"))->click();
    });
    QWidget *context = &window;
    testutil::run(showGeneratedImage(context, file, bytes));
    const qreal ratio = window.devicePixelRatioF();
    EXPECT_EQ(natural, QSize(5790, 5790));
    EXPECT_LE(shown.width(), int(std::ceil(2 * window.width() * ratio)));
    // At a pixel ratio of 1 this allows 1800 x 1400, about 2.5 million pixels, against 33.5
    // million in the file.
    EXPECT_LE(qint64(shown.width()) * shown.height(), qint64(2 * window.width() * ratio) * qint64(2 * window.height() * ratio));
    // Fitting 5790 pixels into a height of 700 gives about 0.12; measured against a decoded
    // picture 1400 pixels high it would be 0.5.
    EXPECT_LT(fitted, 0.2) << "fitted in the picture's own pixels";
}

// The viewer judges the picture as the chat does: one whose decoding could pass the budget at any
// size shows "Couldn't load the image" and is never decoded; one whose decode has not begun when
// the viewer closes is never decoded either.
TEST(ImageViewer, ARefusedPictureIsNeverDecodedAndClosingCancelsADecodeNotBegun) {
    QWidget window;
    window.resize(900, 700);
    window.show();
    QWidget *context = &window;
    GeneratedFile file{QStringLiteral("f1"), QStringLiteral("p.jpg"), QStringLiteral("image/jpeg"),
                       QStringLiteral("image"), std::nullopt};
    const quint64 begun = toolkit::pictureDecodesBegun();
    QString note;
    QTimer::singleShot(0, &window, [&] {
        auto *picture = window.findChild<ImagePanZoom *>(QStringLiteral("image-pan-zoom"));
        if (picture) note = picture->note();
        window.findChild<QPushButton *>(QStringLiteral("image-close"))->click();
    });
    testutil::run(showGeneratedImage(context, file, bombs::jpeg({20000, 20000}, true)));
    EXPECT_EQ(note, AppStrings::current().imageLoadFailed());
    // Waits for the workers first, so that a decode started late would still be counted.
    ASSERT_TRUE(toolkit::waitForPictureDecodes(30000));
    EXPECT_EQ(toolkit::pictureDecodesBegun(), begun);

    {
        testutil::HeldPictureWorkers held;
        QObject others;
        // These two decodes occupy the held workers, so the viewer's own decode is still queued
        // when it closes.
        new toolkit::PictureDecode(pngBytes(), QSize(40, 20), &others);
        new toolkit::PictureDecode(pngBytes(), QSize(40, 20), &others);
        ASSERT_TRUE(testutil::waitUntil([&] { return held.waiting == 2; }, std::chrono::seconds(10)));
        QTimer::singleShot(0, &window, [&] { window.findChild<QPushButton *>(QStringLiteral("image-close"))->click(); });
        testutil::run(showGeneratedImage(context, file, pngBytes()));
        testutil::pump(std::chrono::milliseconds(10)); // the closed viewer goes
    }
    // Read after the block has ended and the workers are released; a decode left in the queue by
    // the viewer could then begin and make this three.
    EXPECT_EQ(toolkit::pictureDecodesBegun() - begun, 2u) << "only the two held";
}

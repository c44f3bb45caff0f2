#include "nembrix_ai/features/chat/message/image_viewer.h"

#include "support/async_test_util.h"
#include "toolkit/async.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QPushButton>
#include <QTimer>

namespace {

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

#include "platform/clipboard_channel.h"

#include "support/async_test_util.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

using namespace platform;

namespace {

QByteArray png(QSize size, QColor color) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

struct Clipboard {
    NativePluginRegistry registry;
    ClipboardChannel channel{&registry};
    Clipboard() { registry.registerPlugin(clipboardPluginKey, registerQtClipboardPlugin); }
    ~Clipboard() { QGuiApplication::clipboard()->clear(); }
    void put(QMimeData *data) { QGuiApplication::clipboard()->setMimeData(data); }
};

} // namespace

TEST(ClipboardChannel, ThePluginReadsTheClipboardsPictureAndLocalFiles) {
    Clipboard clipboard;

    auto *picture = new QMimeData;
    QImage image(7, 5, QImage::Format_RGB32);
    image.fill(Qt::red);
    picture->setImageData(image);
    clipboard.put(picture);
    const std::optional<QByteArray> encoded = testutil::run(clipboard.channel.image());
    ASSERT_TRUE(encoded.has_value());
    const QImage decoded = QImage::fromData(*encoded, "PNG");
    EXPECT_EQ(decoded.size(), QSize(7, 5)) << "a decoded picture goes out as PNG";

    auto *encodedPicture = new QMimeData;
    const QByteArray original = png(QSize(3, 3), Qt::blue);
    encodedPicture->setData("image/png", original);
    clipboard.put(encodedPicture);
    EXPECT_EQ(testutil::run(clipboard.channel.image()), original) << "an encoded picture is kept as it is";

    auto *files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile("/tmp/a b.png"), QUrl("https://example.com/c.png"),
                    QUrl::fromLocalFile("/tmp/d.pdf")});
    clipboard.put(files);
    EXPECT_EQ(testutil::run(clipboard.channel.files()), (QStringList{"/tmp/a b.png", "/tmp/d.pdf"}));
    EXPECT_EQ(testutil::run(clipboard.channel.image()), std::nullopt);

    auto *text = new QMimeData;
    text->setText("just words");
    clipboard.put(text);
    EXPECT_EQ(testutil::run(clipboard.channel.image()), std::nullopt);
    EXPECT_TRUE(testutil::run(clipboard.channel.files()).isEmpty());
}

TEST(ClipboardChannel, NothingAnsweringIsAnEmptyClipboardAndARefusalFails) {
    NativePluginRegistry registry;
    ClipboardChannel channel(&registry);
    EXPECT_EQ(testutil::run(channel.image()), std::nullopt);
    EXPECT_TRUE(testutil::run(channel.files()).isEmpty());

    registry.registerPlugin("broken", [](PluginRegistrar &r) {
        r.setMethodHandler(ClipboardChannel::name, [](const QString &, const QVariant &) -> QCoro::Task<ChannelReply> {
            co_return ChannelReply::failure("busy", "the clipboard is locked");
        });
    });
    try {
        testutil::run(channel.image());
        ADD_FAILURE() << "no failure";
    } catch (const ChannelError &e) {
        EXPECT_EQ(e.code, "busy");
        EXPECT_EQ(e.message, "the clipboard is locked");
    }
    EXPECT_THROW(testutil::run(channel.files()), ChannelError);
}

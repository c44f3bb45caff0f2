// The program's native plugins: registered in their fixed order, each under a key of its own,
// and a channel that already has a plugin keeps it.
#include "platform/desktop_plugins.h"

#include "platform/audio_recorder_channel.h"
#include "platform/clipboard_channel.h"
#include "platform/file_selector_channel.h"
#include "platform/native_plugins.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(DesktopPlugins, AreRegisteredInTheirOrderUnderKeysOfTheirOwn) {
    NativePluginRegistry registry;
    registerDesktopPlugins(registry);
    // File dialogs, then clipboard images and file lists, then audio recording.
    EXPECT_EQ(registry.keys(), (QStringList{QStringLiteral("file_selector"), QStringLiteral("clipboard"),
                                            QStringLiteral("audio_recorder")}));
    for (const QString &channel : {FileSelectorChannel::name, ClipboardChannel::name, AudioRecorderChannel::name})
        EXPECT_TRUE(registry.hasMethodHandler(channel)) << channel.toStdString();

    // A second registration changes nothing.
    registerDesktopPlugins(registry);
    EXPECT_EQ(registry.keys().size(), 3);
}

TEST(DesktopPlugins, AChannelThatAlreadyHasAPluginKeepsIt) {
    NativePluginRegistry registry;
    registry.registerPlugin(QStringLiteral("test_clipboard"), [](PluginRegistrar &r) {
        r.setMethodHandler(ClipboardChannel::name, [](const QString &, const QVariant &) -> QCoro::Task<ChannelReply> {
            co_return ChannelReply::success(QStringLiteral("fake"));
        });
    });
    registerDesktopPlugins(registry);
    EXPECT_EQ(registry.keys(), (QStringList{QStringLiteral("test_clipboard"), QStringLiteral("file_selector"),
                                            QStringLiteral("audio_recorder")}));
}

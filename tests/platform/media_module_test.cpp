#include "platform/audio_recorder_channel.h"
#include "platform/media_module.h"

#include "support/async_test_util.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace platform;

// The recorder plugin loads the media library on its first recorder call (found beside the
// application library) and answers through it.
TEST(MediaModule, TheRecorderPluginLoadsTheMediaLibraryOnItsFirstCall) {
    NativePluginRegistry registry;
    registry.registerPlugin(audioRecorderPluginKey, registerQtAudioRecorderPlugin);
    AudioRecorderChannel recorder(&registry);
    EXPECT_FALSE(MediaModule::isLoaded()); // registering loads nothing
    EXPECT_TRUE(testutil::run(recorder.hasPermission()));
    EXPECT_FALSE(MediaModule::isLoaded()); // asking the system for the microphone needs no media library
    EXPECT_FALSE(testutil::run(recorder.isRecording()));
    EXPECT_TRUE(MediaModule::isLoaded());
    QTemporaryDir dir;
    // An encoder other than WAV is refused by the loaded plugin, not by a missing one.
    RecordSettings settings;
    settings.encoder = QStringLiteral("aac");
    try {
        testutil::run(recorder.start(dir.filePath(QStringLiteral("a.m4a")), settings));
        ADD_FAILURE() << "an AAC recording started";
    } catch (const ChannelError &e) {
        EXPECT_EQ(e.code, "unsupported");
    }
    testutil::run(recorder.dispose());
}

#include "platform/desktop_plugins.h"

#include "platform/audio_recorder_channel.h"
#include "platform/clipboard_channel.h"
#include "platform/file_selector_channel.h"

namespace platform {

void registerDesktopPlugins(NativePluginRegistry &registry) {
    // The order of the macOS host's registrant, by kind: file dialogs, then clipboard images and
    // file lists, then audio recording.
    if (!registry.hasMethodHandler(FileSelectorChannel::name))
        registry.registerPlugin(QString::fromLatin1(fileSelectorPluginKey), registerQtFileSelectorPlugin);
    if (!registry.hasMethodHandler(ClipboardChannel::name))
        registry.registerPlugin(QString::fromLatin1(clipboardPluginKey), registerQtClipboardPlugin);
    if (!registry.hasMethodHandler(AudioRecorderChannel::name))
        registry.registerPlugin(QString::fromLatin1(audioRecorderPluginKey), registerQtAudioRecorderPlugin);
}

} // namespace platform

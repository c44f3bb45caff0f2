#pragma once
// The plugins every desktop build answers with Qt itself: the clipboard, the
// file-open dialog and the audio recorder. The program registers them once at
// start; a channel that already has a handler (a platform's own plugin, a
// test's fake) keeps it.

namespace platform {

class NativePluginRegistry;

void registerDesktopPlugins(NativePluginRegistry &registry);

} // namespace platform

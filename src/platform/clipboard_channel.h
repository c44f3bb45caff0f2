#pragma once
// The clipboard's picture and file list, through the plugin that answers the
// channel "loomdesk/clipboard":
//   "image" -> the picture's encoded bytes (PNG unless the clipboard holds an
//              encoded picture of its own), or null when it holds none;
//   "files" -> the local paths of the files on the clipboard, in its order.
// The clipboard's text is not read here: a text field pastes it itself.

#include "platform/native_plugins.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

class ClipboardChannel {
public:
    static inline const QString name = QStringLiteral("loomdesk/clipboard");

    explicit ClipboardChannel(NativePluginRegistry *registry = nullptr) : channel_(name, registry) {}

    // None when the clipboard holds no picture or nothing answers the channel;
    // a refusal of the plugin throws ChannelError.
    QCoro::Task<std::optional<QByteArray>> image() const;
    // Empty when there are no files or nothing answers; a refusal throws ChannelError.
    QCoro::Task<QStringList> files() const;

private:
    MethodChannel channel_;
};

// The plugin over the application's QClipboard.
inline constexpr char clipboardPluginKey[] = "clipboard";
void registerQtClipboardPlugin(PluginRegistrar &registrar);

} // namespace platform

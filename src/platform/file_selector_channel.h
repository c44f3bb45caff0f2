#pragma once
// The system's file-open dialog, through the plugin that answers the channel
// "loomdesk/file_selector":
//   "openFiles" {"extensions": ["png", ...], "multiple": bool}
//     -> the chosen files' paths in the dialog's order; [] when cancelled.
//   "openDirectory" {}
//     -> the chosen folder's path; null when cancelled.
// Only paths come back: what is read of a file, and when, is the caller's
// choice (a picked file is measured and checked before it is read).

#include "platform/native_plugins.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

class FileSelectorChannel {
public:
    static inline const QString name = QStringLiteral("loomdesk/file_selector");

    explicit FileSelectorChannel(NativePluginRegistry *registry = nullptr) : channel_(name, registry) {}

    // `extensions` without dots; empty allows every file. Nothing answering the
    // channel, or a refusal, throws ChannelError.
    QCoro::Task<QStringList> openFiles(QStringList extensions, bool multiple = true) const;
    // The chosen folder, none when the dialog was cancelled; throws like openFiles.
    QCoro::Task<std::optional<QString>> openDirectory() const;

private:
    MethodChannel channel_;
};

// The plugin over QFileDialog, opened as a window-modal sheet of the active window.
inline constexpr char fileSelectorPluginKey[] = "file_selector";
void registerQtFileSelectorPlugin(PluginRegistrar &registrar);

} // namespace platform

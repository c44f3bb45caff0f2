#include "platform/window_frame.h"

#include <QSettings>
#include <QWidget>

#include <memory>

namespace platform {

namespace {
std::unique_ptr<QSettings> settingsAt(const QString &file) {
    if (file.isEmpty()) return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}
} // namespace

WindowFrame::WindowFrame(QString settingsFile) : file_(std::move(settingsFile)) {}

bool WindowFrame::restore(QWidget *window, QSize fallback) const {
    if (!window) return false;
    const QByteArray saved = settingsAt(file_)->value(settingsKey).toByteArray();
    // Qt's own form: it also moves a frame onto a screen that shows it.
    if (!saved.isEmpty() && window->restoreGeometry(saved)) return true;
    window->resize(fallback);
    return false;
}

void WindowFrame::save(const QWidget *window) const {
    if (!window) return;
    auto settings = settingsAt(file_);
    settings->setValue(settingsKey, window->saveGeometry());
    settings->sync();
}

} // namespace platform

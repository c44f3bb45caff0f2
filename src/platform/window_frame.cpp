#include "platform/window_frame.h"

#include <QEvent>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace platform {

namespace {
std::unique_ptr<QSettings> settingsAt(const QString &file) {
    if (file.isEmpty()) return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}
} // namespace

namespace {
class FrameKeeper : public QObject {
public:
    FrameKeeper(WindowFrame frame, QWidget *window, std::chrono::milliseconds delay)
        : QObject(window), frame_(std::move(frame)), window_(window) {
        timer_.setSingleShot(true);
        timer_.setInterval(delay);
        connect(&timer_, &QTimer::timeout, this, [this] { frame_.save(window_); });
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            if (window_->isVisible()) timer_.start();
            break;
        case QEvent::Close:
            timer_.stop();
            frame_.save(window_);
            break;
        default: break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    WindowFrame frame_;
    QWidget *window_;
    QTimer timer_;
};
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

void WindowFrame::keep(QWidget *window, std::chrono::milliseconds delay) const {
    if (window) new FrameKeeper(*this, window, delay);
}

} // namespace platform

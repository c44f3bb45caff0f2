#include "platform/system_appearance.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QTimer>

#if defined(Q_OS_LINUX)
#include "platform/portal_appearance_linux.h"
#elif defined(Q_OS_MACOS) || defined(Q_OS_WIN)
#include "platform/native_appearance.h"
#endif

namespace platform {

namespace {
QPointer<SystemAppearance> &current() {
    static QPointer<SystemAppearance> appearance;
    return appearance;
}
} // namespace

NoticeAppearanceSource::NoticeAppearanceSource(Reader read, Watcher watch, QObject *parent)
    : AppearanceSource(parent), read_(std::move(read)) {
    if (read_) preferences_ = read_();
    if (auto *app = QCoreApplication::instance()) app->installEventFilter(this);
    if (watch) {
        QPointer<NoticeAppearanceSource> self(this);
        if (QObject *watcher = watch([self] {
                if (self) self->reread();
            }))
            watcher->setParent(this);
    }
}

bool NoticeAppearanceSource::eventFilter(QObject *watched, QEvent *event) {
    // Qt hands the notice to every window: read once for all of them.
    if (event->type() == QEvent::ThemeChange && !pending_) {
        pending_ = true;
        QTimer::singleShot(0, this, [this] {
            pending_ = false;
            reread();
        });
    }
    return AppearanceSource::eventFilter(watched, event);
}

void NoticeAppearanceSource::reread() {
    if (!read_) return;
    const AppearancePreferences next = read_();
    if (next == preferences_) return;
    preferences_ = next;
    emit changed();
}

SystemAppearance::SystemAppearance(std::unique_ptr<AppearanceSource> source, bool fallbackDark, QObject *parent)
    : QObject(parent), source_(std::move(source)), fallbackDark_(fallbackDark) {
    if (source_) {
        preferences_ = source_->preferences();
        connect(source_.get(), &AppearanceSource::changed, this, &SystemAppearance::refresh);
    }
    if (!current()) current() = this;
}

SystemAppearance::~SystemAppearance() {
    if (current() == this) current() = nullptr;
}

SystemAppearance *SystemAppearance::instance() {
    return current();
}

void SystemAppearance::refresh() {
    const AppearancePreferences next = source_->preferences();
    if (next.dark.value_or(fallbackDark_) == prefersDark() && next.reduceMotion == reduceMotion()) {
        preferences_ = next;
        return;
    }
    preferences_ = next;
    emit changed();
}

std::unique_ptr<AppearanceSource> SystemAppearance::makeSystemSource() {
#if defined(Q_OS_LINUX)
    return std::make_unique<PortalAppearanceSource>(QDBusConnection::sessionBus());
#elif defined(Q_OS_MACOS) || defined(Q_OS_WIN)
    return std::make_unique<NoticeAppearanceSource>(native_appearance::read, native_appearance::watch);
#else
    return nullptr;
#endif
}

bool SystemAppearance::paletteIsDark() {
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void followReducedMotion(QObject *receiver, std::function<void(bool)> apply) {
    SystemAppearance *appearance = SystemAppearance::instance();
    apply(appearance && appearance->reduceMotion());
    if (!appearance || !receiver) return;
    QPointer<SystemAppearance> source(appearance);
    QObject::connect(appearance, &SystemAppearance::changed, receiver, [source, apply = std::move(apply)] {
        if (source) apply(source->reduceMotion());
    });
}

} // namespace platform

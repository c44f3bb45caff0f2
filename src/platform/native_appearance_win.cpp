/*
 * Reads the dark and reduced-motion preferences from the registry and the Win32 animation setting,
 * and watches native messages for changes. The watcher passes on only the fact that something
 * changed; the new values come from calling read() again.
 */
#include "platform/native_appearance.h"

#include "platform/win32_appearance_win.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

namespace platform::native_appearance {

AppearancePreferences read() {
    AppearancePreferences out;
    const QSettings personalize(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    const QVariant light = personalize.value(QStringLiteral("AppsUseLightTheme"));
    // A value of 0 gives dark = true and 1 gives false; when the value is absent, dark keeps its
    // default.
    if (light.isValid()) out.dark = light.toInt() == 0;
    out.reduceMotion = !win32_appearance::clientAreaAnimation();
    return out;
}

namespace {

// Every top-level window gets the system's settings notice: read once for all of them.
class SettingsNotice : public QObject, public QAbstractNativeEventFilter {
public:
    explicit SettingsNotice(std::function<void()> changed) : changed_(std::move(changed)) {
        timer_.setSingleShot(true);
        // With a zero interval, several notices handled before the timer fires restart it and end
        // in a single changed_() call, made from the event loop rather than inside the message
        // filter.
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { changed_(); });
        if (auto *app = QCoreApplication::instance()) app->installNativeEventFilter(this);
    }
    ~SettingsNotice() override {
        // The application object may already be gone when this is destroyed, hence the check.
        if (auto *app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    }
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override {
        if (eventType == "windows_generic_MSG" && win32_appearance::isSettingChange(message)) timer_.start();
        // Returning false lets the message travel on to Qt and the windows.
        return false;
    }

private:
    std::function<void()> changed_;
    QTimer timer_;
};

} // namespace

QObject *watch(std::function<void()> changed) {
    return new SettingsNotice(std::move(changed));
}

} // namespace platform::native_appearance

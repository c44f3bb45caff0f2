#include "nembrix_ai/features/desktop/windows_hot_key_backend_win.h"

#include "nembrix_ai/features/desktop/win32_hot_key_win.h"

#include <QCoreApplication>

namespace {
// Our one hot key; ids below 0xC000 are the application's own.
constexpr int quickAskId = 0x0A51;

static_assert(unsigned(quick_ask_shortcut::alt) == unsigned(win32_hot_key::alt));
static_assert(unsigned(quick_ask_shortcut::ctrl) == unsigned(win32_hot_key::ctrl));
static_assert(unsigned(quick_ask_shortcut::shift) == unsigned(win32_hot_key::shift));

DesktopPlatformError toError(const win32_hot_key::Failure& f) {
    const QString message = QString::fromStdString(win32_hot_key::toUtf8(f.message)).trimmed();
    return DesktopPlatformError(QString::number(f.code),
                                message.isEmpty() ? std::nullopt : std::optional<QString>(message));
}
} // namespace

WindowsHotKeyBackend::WindowsHotKeyBackend() {
    if (auto* app = QCoreApplication::instance()) app->installNativeEventFilter(this);
}

WindowsHotKeyBackend::~WindowsHotKeyBackend() {
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    if (registered_) win32_hot_key::unregisterHotKey(quickAskId);
}

QCoro::Task<> WindowsHotKeyBackend::registerShortcut(QuickAskShortcut shortcut) {
    const auto& info = quick_ask_shortcut::info(shortcut);
    if (info.key != Qt::Key_Space) throw DesktopPlatformError(QStringLiteral("unsupported_key"));
    if (auto failure = win32_hot_key::registerHotKey(quickAskId, info.modifiers, win32_hot_key::Key::space))
        throw toError(*failure);
    registered_ = true;
    co_return;
}

QCoro::Task<> WindowsHotKeyBackend::unregisterShortcut() {
    if (!registered_) co_return;
    registered_ = false;
    if (auto failure = win32_hot_key::unregisterHotKey(quickAskId)) throw toError(*failure);
}

bool WindowsHotKeyBackend::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "windows_generic_MSG" || !win32_hot_key::isHotKeyMessage(message, quickAskId)) return false;
    firePressed();
    return true;
}

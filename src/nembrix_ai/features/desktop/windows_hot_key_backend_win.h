#pragma once

#include "nembrix_ai/features/desktop/desktop_platform.h"

#include <QAbstractNativeEventFilter>

// The quick-ask shortcut through the system's global hot keys. Lives on the
// UI thread, whose message queue receives the presses.
class WindowsHotKeyBackend : public HotKeyBackend, public QAbstractNativeEventFilter {
public:
    WindowsHotKeyBackend();
    ~WindowsHotKeyBackend() override;

    QCoro::Task<> registerShortcut(QuickAskShortcut shortcut) override;
    QCoro::Task<> unregisterShortcut() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    bool registered_ = false;
};

#pragma once

#include "nembrix_ai/features/desktop/desktop_platform.h"

#include <QIcon>

#include <memory>

class QMenu;
class QSystemTrayIcon;

// The notification-area icon, its menu and its balloon notices through Qt's
// tray icon. Unavailable where the desktop has no tray (and offscreen).
class SystemTray : public DesktopTray {
public:
    explicit SystemTray(QIcon icon = {});
    ~SystemTray() override;

    bool isAvailable() const override;
    void show(const Texts& texts, Handlers handlers) override;
    void hide() override;
    void showMessage(const QString& title, const QString& body) override;

private:
    QIcon icon_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
};

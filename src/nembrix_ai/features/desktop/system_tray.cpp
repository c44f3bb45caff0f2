#include "nembrix_ai/features/desktop/system_tray.h"

#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace {
// Used when the application has no icon of its own yet.
QIcon fallbackIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3B, 0x5B, 0xDB));
    p.drawRoundedRect(QRectF(2, 2, 28, 28), 7, 7);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(10, 10, 12, 12));
    return QIcon(pixmap);
}
} // namespace

SystemTray::SystemTray(QIcon icon) : icon_(std::move(icon)) {}

SystemTray::~SystemTray() = default;

bool SystemTray::isAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void SystemTray::show(const Texts& texts, Handlers handlers) {
    tray_.reset();
    menu_ = std::make_unique<QMenu>();
    if (handlers.open) QObject::connect(menu_->addAction(texts.open), &QAction::triggered, handlers.open);
    if (handlers.newChat) QObject::connect(menu_->addAction(texts.newChat), &QAction::triggered, handlers.newChat);
    menu_->addSeparator();
    if (handlers.quit) QObject::connect(menu_->addAction(texts.quit), &QAction::triggered, handlers.quit);

    QIcon icon = icon_;
    if (icon.isNull()) icon = QGuiApplication::windowIcon();
    if (icon.isNull()) icon = fallbackIcon();
    tray_ = std::make_unique<QSystemTrayIcon>(icon);
    tray_->setToolTip(texts.tooltip);
    tray_->setContextMenu(menu_.get());
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated,
                     [open = handlers.open](QSystemTrayIcon::ActivationReason reason) {
                         if (open && (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick))
                             open();
                     });
    if (handlers.messageClicked)
        QObject::connect(tray_.get(), &QSystemTrayIcon::messageClicked, handlers.messageClicked);
    tray_->show();
}

void SystemTray::hide() {
    if (tray_) tray_->hide();
}

void SystemTray::showMessage(const QString& title, const QString& body) {
    if (!tray_ || !tray_->isVisible()) return;
    tray_->showMessage(title, body, tray_->icon());
}

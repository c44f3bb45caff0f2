#pragma once

#include "nembrix_ai/features/desktop/desktop_platform.h"
#include "nembrix_ai/features/desktop/quick_ask_shortcut.h"
#include "nembrix_ai/features/desktop/turn_notice.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class NembrixKeyValueStore;
class QKeyEvent;

// The desktop window controller: keeps the application in the notification
// area when its window closes, notifies when an answer or task is done, and
// opens the quick-ask prompt with a system-wide shortcut. The platform
// services come in through small interfaces, so the logic runs anywhere.
class DesktopController : public QObject {
    Q_OBJECT
public:
    struct Settings {
        bool closeToTray = true;
        bool notifyWhenDone = true;
        bool quickAskEnabled = true;
        QuickAskShortcut shortcut = QuickAskShortcut::ctrlShiftSpace;

        // Missing or malformed members keep their defaults.
        static Settings fromJsonText(const QString& text);
        QString toJsonText() const;
    };
    // Where the four settings are kept, as one JSON text.
    static inline const QString settingsKey = QStringLiteral("nembrix_ai.desktop.settings");

    // `store` must outlive the controller; the tray may be null.
    DesktopController(std::unique_ptr<HotKeyBackend> hotKeys, NembrixKeyValueStore* store,
                      std::unique_ptr<DesktopTray> tray = nullptr, QObject* parent = nullptr);
    ~DesktopController() override;

    bool closeToTray() const { return settings_.closeToTray; }
    bool notifyWhenDone() const { return settings_.notifyWhenDone; }
    bool quickAskEnabled() const { return settings_.quickAskEnabled; }
    QuickAskShortcut shortcut() const { return settings_.shortcut; }
    const std::optional<QString>& hotKeyError() const { return hotKeyError_; }

    // Reads the stored settings back (a failure keeps the defaults), shows
    // the tray icon and applies the shortcut.
    QCoro::Task<> restore();

    QCoro::Task<> setCloseToTray(bool value);
    QCoro::Task<> setNotifyWhenDone(bool value);
    QCoro::Task<> setQuickAskEnabled(bool value);
    QCoro::Task<> setShortcut(QuickAskShortcut shortcut);

    // A chat's notice: shown in the notification area when the user asked for
    // it and the window is not in front.
    void notice(const TurnNotice& notice);
    // notice() as a callback that outlives nothing: it does nothing once the
    // controller is gone.
    std::function<void(const TurnNotice&)> noticeCallback();

    // The main window: closing it hides it while closeToTray is on and the
    // tray can take it; the shortcut and the tray bring it back.
    void attachWindow(QWidget* window);
    QWidget* window() const { return window_; }
    // Whether the user is looking at the window (visible, active, not minimised).
    bool windowInForeground() const;
    // Shows, restores and raises the window.
    void showWindow();

    // The window's keys the controller answers before the shell's shortcuts:
    // the shortcut key with Q quits for good, past the notification area.
    bool handleKey(const QKeyEvent& event);

    // Hands the quick-ask prompt's text on (quickAskSubmitted).
    void submitQuickAsk(const QString& text);
    // Whether anything takes the question: a signed-in home connects to it, nothing while signed out.
    bool takesQuickAsk() const;
    // Lets the window close for good and asks the application to quit.
    void quit();
    // Unregisters the shortcut and removes the tray icon.
    void dispose();

signals:
    void changed();
    // The shortcut was pressed: the window is in front and the prompt should open.
    void quickAskRequested();
    void quickAskSubmitted(const QString& text);
    void newChatRequested();
    // A clicked notice about this conversation.
    void conversationRequested(const QString& conversationId);
    void quitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> save();
    QCoro::Task<> applyHotKey();
    void onHotKeyPressed();
    void showTray();

    std::unique_ptr<HotKeyBackend> hotKeys_;
    NembrixKeyValueStore* store_;
    std::unique_ptr<DesktopTray> tray_;
    Settings settings_;
    std::optional<QString> hotKeyError_;
    bool registered_ = false;
    bool quitting_ = false;
    bool disposed_ = false;
    QPointer<QWidget> window_;
    QString lastNoticeConversation_;
};

#pragma once
// The operating-system services the desktop controller drives. Windows has
// real ones; tests and other systems use their own or none.

#include "nembrix_ai/features/desktop/quick_ask_shortcut.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <string>

// A refusal of the platform, with its code and, when it gave one, a message.
class DesktopPlatformError : public std::exception {
public:
    explicit DesktopPlatformError(QString code, std::optional<QString> message = std::nullopt)
        : code_(std::move(code)), message_(std::move(message)),
          text_((message_ ? code_ + QStringLiteral(": ") + *message_ : code_).toStdString()) {}

    const QString& code() const { return code_; }
    const std::optional<QString>& message() const { return message_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    QString code_;
    std::optional<QString> message_;
    std::string text_;
};

// The system-wide keyboard shortcut: at most one registered at a time.
class HotKeyBackend {
public:
    virtual ~HotKeyBackend() = default;
    // Throws DesktopPlatformError (or any other failure) when refused.
    virtual QCoro::Task<> registerShortcut(QuickAskShortcut shortcut) = 0;
    // Removes the registered shortcut; nothing when none is registered.
    virtual QCoro::Task<> unregisterShortcut() = 0;
    // Called on the UI thread whenever the registered shortcut is pressed.
    void setPressedHandler(std::function<void()> handler) { pressed_ = std::move(handler); }

protected:
    void firePressed() {
        if (pressed_) pressed_();
    }

private:
    std::function<void()> pressed_;
};

// The icon in the notification area, its menu and the notices it shows.
class DesktopTray {
public:
    struct Handlers {
        std::function<void()> open;           // icon clicked or "open" chosen
        std::function<void()> newChat;        // "new chat" chosen
        std::function<void()> quit;           // "quit" chosen
        std::function<void()> messageClicked; // the last notice was clicked
    };
    struct Texts {
        QString tooltip, open, newChat, quit;
    };

    virtual ~DesktopTray() = default;
    virtual bool isAvailable() const = 0;
    virtual void show(const Texts& texts, Handlers handlers) = 0;
    virtual void hide() = 0;
    virtual void showMessage(const QString& title, const QString& body) = 0;
};

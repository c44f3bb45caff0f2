#include "nembrix_ai/features/desktop/desktop_controller.h"

#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_kit/session/nembrix_key_value_store.h"
#include "toolkit/async.h"
#include "toolkit/json.h"
#include "toolkit/shortcut_modifier.h"

#include <QCloseEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QWidget>

DesktopController::Settings DesktopController::Settings::fromJsonText(const QString& text) {
    Settings s;
    const std::optional<Json> parsed = toolkit::json::parse(text.toUtf8());
    if (!parsed || !parsed->is_object()) return s;
    const Json &json = *parsed;
    auto flag = [&](const char* name, bool& field) {
        const auto it = json.find(name);
        if (it != json.end() && it->is_boolean()) field = it->get<bool>();
    };
    flag("closeToTray", s.closeToTray);
    flag("notifyWhenDone", s.notifyWhenDone);
    flag("quickAskEnabled", s.quickAskEnabled);
    const auto it = json.find("shortcut");
    if (it != json.end() && it->is_string())
        if (auto shortcut = quick_ask_shortcut::fromIdentifier(QString::fromStdString(it->get<std::string>())))
            s.shortcut = *shortcut;
    return s;
}

QString DesktopController::Settings::toJsonText() const {
    Json json = Json::object();
    json["closeToTray"] = closeToTray;
    json["notifyWhenDone"] = notifyWhenDone;
    json["quickAskEnabled"] = quickAskEnabled;
    json["shortcut"] = quick_ask_shortcut::identifier(shortcut).toStdString();
    return QString::fromStdString(json.dump());
}

DesktopController::DesktopController(std::unique_ptr<HotKeyBackend> hotKeys, NembrixKeyValueStore* store,
                                     std::unique_ptr<DesktopTray> tray, QObject* parent)
    : QObject(parent), hotKeys_(std::move(hotKeys)), store_(store), tray_(std::move(tray)) {
    if (hotKeys_) hotKeys_->setPressedHandler([this] { onHotKeyPressed(); });
}

DesktopController::~DesktopController() {
    if (hotKeys_) hotKeys_->setPressedHandler({});
    if (window_) window_->removeEventFilter(this);
}

QCoro::Task<> DesktopController::restore() {
    QPointer self(this);
    if (store_) {
        try {
            const auto stored = co_await store_->read(settingsKey);
            if (!self) co_return;
            if (stored) settings_ = Settings::fromJsonText(*stored);
        } catch (...) {
            // An unreadable store leaves the defaults in place.
        }
        if (!self) co_return;
    }
    emit changed();
    showTray();
    co_await applyHotKey();
}

QCoro::Task<> DesktopController::setCloseToTray(bool value) {
    settings_.closeToTray = value;
    emit changed();
    co_await save();
}

QCoro::Task<> DesktopController::setNotifyWhenDone(bool value) {
    settings_.notifyWhenDone = value;
    emit changed();
    co_await save();
}

QCoro::Task<> DesktopController::setQuickAskEnabled(bool value) {
    QPointer self(this);
    settings_.quickAskEnabled = value;
    emit changed();
    co_await save();
    if (!self) co_return;
    co_await applyHotKey();
}

QCoro::Task<> DesktopController::setShortcut(QuickAskShortcut shortcut) {
    if (shortcut == settings_.shortcut) co_return;
    QPointer self(this);
    settings_.shortcut = shortcut;
    emit changed();
    co_await save();
    if (!self) co_return;
    co_await applyHotKey();
}

QCoro::Task<> DesktopController::save() {
    if (!store_) co_return;
    try {
        co_await store_->write(settingsKey, settings_.toJsonText());
    } catch (...) {
        // Persisting is best effort; the settings stay as they are in memory.
    }
}

QCoro::Task<> DesktopController::applyHotKey() {
    QPointer self(this);
    hotKeyError_.reset();
    if (registered_ && hotKeys_) {
        registered_ = false;
        try {
            co_await hotKeys_->unregisterShortcut();
        } catch (...) {
            // The old shortcut may already be gone; registering goes ahead.
        }
        if (!self) co_return;
    }
    if (settings_.quickAskEnabled && hotKeys_ && !disposed_) {
        const QuickAskShortcut wanted = settings_.shortcut;
        std::optional<QString> failure;
        try {
            co_await hotKeys_->registerShortcut(wanted);
        } catch (const DesktopPlatformError& e) {
            failure = e.message() ? *e.message() : e.code();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("unknown error");
        }
        if (!self) co_return;
        if (failure)
            hotKeyError_ = failure;
        else
            registered_ = true;
    }
    emit changed();
}

void DesktopController::onHotKeyPressed() {
    if (disposed_) return;
    showWindow();
    emit quickAskRequested();
}

void DesktopController::showTray() {
    if (!tray_ || disposed_) return;
    const AppStrings strings = AppStrings::current();
    QPointer self(this);
    DesktopTray::Handlers handlers;
    handlers.open = [self] {
        if (self) self->showWindow();
    };
    handlers.newChat = [self] {
        if (!self) return;
        self->showWindow();
        emit self->newChatRequested();
    };
    handlers.quit = [self] {
        if (self) self->quit();
    };
    handlers.messageClicked = [self] {
        if (!self) return;
        self->showWindow();
        if (!self->lastNoticeConversation_.isEmpty())
            emit self->conversationRequested(self->lastNoticeConversation_);
    };
    tray_->show({strings.appTitle(), strings.trayOpen(), strings.trayNewChat(), strings.trayQuit()},
                std::move(handlers));
}

void DesktopController::notice(const TurnNotice& notice) {
    if (disposed_ || !settings_.notifyWhenDone || windowInForeground()) return;
    if (!tray_ || !tray_->isAvailable()) return;
    const AppStrings strings = AppStrings::current();
    QString title;
    switch (notice.kind) {
    case TurnNotice::Kind::answerComplete:
        title = strings.notifyAnswerReady();
        break;
    case TurnNotice::Kind::taskAwaitingApproval:
        title = notice.tool.isEmpty()
                    ? strings.taskAwaitingApproval()
                    : strings.t(QStringLiteral("notifyApprovalNeeded"), {{QStringLiteral("tool"), notice.tool}});
        break;
    case TurnNotice::Kind::taskSucceeded:
        title = strings.notifyTaskFinished();
        break;
    case TurnNotice::Kind::taskFailed:
        title = strings.notifyTaskFailed();
        break;
    }
    const QString body = notice.conversationTitle.trimmed().isEmpty() ? strings.appTitle()
                                                                       : notice.conversationTitle.trimmed();
    lastNoticeConversation_ = notice.conversationId;
    tray_->showMessage(title, body);
}

std::function<void(const TurnNotice&)> DesktopController::noticeCallback() {
    QPointer self(this);
    return [self](const TurnNotice& n) {
        if (self) self->notice(n);
    };
}

void DesktopController::attachWindow(QWidget* window) {
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    if (window_) window_->installEventFilter(this);
}

bool DesktopController::windowInForeground() const {
    return window_ && window_->isVisible() && !window_->isMinimized() && window_->isActiveWindow();
}

void DesktopController::showWindow() {
    if (!window_) return;
    if (window_->isMinimized())
        window_->showNormal();
    else
        window_->show();
    window_->raise();
    window_->activateWindow();
}

void DesktopController::submitQuickAsk(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return;
    emit quickAskSubmitted(trimmed);
}

bool DesktopController::takesQuickAsk() const {
    return isSignalConnected(QMetaMethod::fromSignal(&DesktopController::quickAskSubmitted));
}

void DesktopController::quit() {
    quitting_ = true;
    emit quitRequested();
}

bool DesktopController::handleKey(const QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat() || disposed_) return false;
    const Qt::KeyboardModifiers mods = event.modifiers();
    if (event.key() != Qt::Key_Q || !toolkit::hasShortcutModifier(mods) ||
        (mods & (Qt::ShiftModifier | Qt::AltModifier)))
        return false;
    quit();
    return true;
}

void DesktopController::dispose() {
    if (disposed_) return;
    disposed_ = true;
    if (tray_) tray_->hide();
    if (registered_ && hotKeys_) {
        registered_ = false;
        toolkit::fireAndForget(hotKeys_->unregisterShortcut());
    }
}

bool DesktopController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close && !quitting_ && !disposed_ &&
        settings_.closeToTray && tray_ && tray_->isAvailable()) {
        event->ignore();
        window_->hide();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

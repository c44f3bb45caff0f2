#pragma once
// Fakes of the desktop platform services that write what happens into one log,
// so tests can check the order of effects across them.

#include "nembrix_ai/features/desktop/desktop_platform.h"
#include "nembrix_kit/session/nembrix_key_value_store.h"
#include "toolkit/async.h"

#include <QMap>
#include <QStringList>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace desktop_test {

using Log = std::shared_ptr<QStringList>;

class FakeHotKeys : public HotKeyBackend {
public:
    explicit FakeHotKeys(Log log) : log_(std::move(log)) {}

    // The next registration fails with this (once).
    std::exception_ptr failNextRegister;
    std::exception_ptr failNextUnregister;
    std::chrono::milliseconds delay{0};
    std::optional<QuickAskShortcut> registered;

    QCoro::Task<> registerShortcut(QuickAskShortcut shortcut) override {
        if (delay.count() > 0) co_await toolkit::sleepFor(delay);
        log_->append(QStringLiteral("register ") + quick_ask_shortcut::identifier(shortcut));
        if (auto e = std::exchange(failNextRegister, nullptr)) std::rethrow_exception(e);
        registered = shortcut;
    }
    QCoro::Task<> unregisterShortcut() override {
        if (delay.count() > 0) co_await toolkit::sleepFor(delay);
        log_->append(QStringLiteral("unregister"));
        registered.reset();
        if (auto e = std::exchange(failNextUnregister, nullptr)) std::rethrow_exception(e);
    }
    void press() { firePressed(); }

private:
    Log log_;
};

class FakeStore : public NembrixKeyValueStore {
public:
    explicit FakeStore(Log log) : log_(std::move(log)) {}

    QMap<QString, QString> values;
    bool failReads = false;
    bool failWrites = false;
    std::chrono::milliseconds delay{0};

    QCoro::Task<std::optional<QString>> read(QString key) override {
        if (delay.count() > 0) co_await toolkit::sleepFor(delay);
        log_->append(QStringLiteral("read"));
        if (failReads) throw std::runtime_error("store locked");
        if (values.contains(key)) co_return values.value(key);
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString key, QString value) override {
        if (delay.count() > 0) co_await toolkit::sleepFor(delay);
        log_->append(QStringLiteral("save"));
        if (failWrites) throw std::runtime_error("store locked");
        values.insert(key, value);
    }
    QCoro::Task<> remove(QString key) override {
        values.remove(key);
        co_return;
    }

private:
    Log log_;
};

class FakeTray : public DesktopTray {
public:
    explicit FakeTray(Log log) : log_(std::move(log)) {}

    bool available = true;
    bool shown = false;
    Texts texts;
    Handlers handlers;
    QList<std::pair<QString, QString>> messages;

    bool isAvailable() const override { return available; }
    void show(const Texts& t, Handlers h) override {
        shown = true;
        texts = t;
        handlers = std::move(h);
        log_->append(QStringLiteral("tray shown"));
    }
    void hide() override {
        shown = false;
        log_->append(QStringLiteral("tray hidden"));
    }
    void showMessage(const QString& title, const QString& body) override {
        messages.append({title, body});
    }

private:
    Log log_;
};

} // namespace desktop_test

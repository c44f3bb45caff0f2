#pragma once

#include "nembrix_ai/api/assistant_api.h"
#include "nembrix_ai/api/assistant_settings.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <optional>

// The assistant settings as the service last sent them, loaded and saved one
// key at a time. Nothing here fails: failures go to `error`.
class AssistantSettingsController : public QObject {
    Q_OBJECT
public:
    // `refreshModels` (may be empty) runs when a save confirmed a change of
    // EU-only processing, because the models on offer depend on it.
    AssistantSettingsController(AssistantApi &api, std::function<void()> refreshModels = {},
                                QObject *parent = nullptr);

    AssistantApi *api() const { return api_; }
    const std::optional<AssistantSettings> &settings() const { return settings_; }
    bool loading() const { return loading_; }
    bool saving() const { return saving_; }
    bool isDisposed() const { return disposed_; }
    // The failure of the last load or save, or null.
    const std::exception_ptr &error() const { return error_; }

    QCoro::Task<> load();
    // Each saves its one key; a change asked for while a save runs is dropped.
    // The settings take the service's answer, so a refused change keeps the old value.
    QCoro::Task<> setEuOnly(bool value);
    QCoro::Task<> setContentLearning(bool value);
    QCoro::Task<> setMemory(bool value);

    // Stops notifying.
    void dispose();

signals:
    void changed();

private:
    QCoro::Task<> save(AssistantApi::SettingsChanges changes);
    void notify();

    QPointer<AssistantApi> api_;
    std::function<void()> refreshModels_;
    std::optional<AssistantSettings> settings_;
    bool loading_ = false;
    bool saving_ = false;
    bool disposed_ = false;
    std::exception_ptr error_;
};

/*
 * Loads and saves the assistant settings and tells its listeners through changed(). Both requests
 * follow one course: set the busy flag, clear the old error, notify, await the service, then store
 * either the answer or the failure and notify again. The public setters fill in a single key and
 * go through save().
 */
#include "nembrix_ai/features/settings/assistant_settings_controller.h"

#include <stdexcept>

AssistantSettingsController::AssistantSettingsController(AssistantApi &api, std::function<void()> refreshModels,
                                                         QObject *parent)
    : QObject(parent), api_(&api), refreshModels_(std::move(refreshModels)) {}

void AssistantSettingsController::notify() {
    if (!disposed_) emit changed();
}

// A request already under way still finishes and stores its result; only the signal stays silent.
void AssistantSettingsController::dispose() { disposed_ = true; }

QCoro::Task<> AssistantSettingsController::load() {
    QPointer<AssistantSettingsController> self(this);
    loading_ = true;
    error_ = nullptr;
    notify();
    // The outcome waits in locals because the controller may be destroyed during the await;
    // members are written only after the check of self.
    std::optional<AssistantSettings> answer;
    std::exception_ptr failure;
    try {
        if (!api_) throw std::runtime_error("no assistant client");
        answer = co_await api_->settings();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (answer) settings_ = answer;
    else error_ = failure;
    loading_ = false;
    notify();
}

QCoro::Task<> AssistantSettingsController::save(AssistantApi::SettingsChanges changes) {
    // A second save returns at once without an error or a signal, leaving the running one to
    // finish.
    if (saving_) co_return;
    QPointer<AssistantSettingsController> self(this);
    saving_ = true;
    error_ = nullptr;
    notify();
    std::optional<AssistantSettings> answer;
    std::exception_ptr failure;
    try {
        if (!api_) throw std::runtime_error("no assistant client");
        answer = co_await api_->updateSettings(changes);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (answer) settings_ = answer;
    else error_ = failure;
    saving_ = false;
    notify();
}

QCoro::Task<> AssistantSettingsController::setEuOnly(bool value) {
    QPointer<AssistantSettingsController> self(this);
    // Remembered before the save so the outcome can be compared: false to a confirmed true
    // refreshes the models, while a refused or dropped change leaves false and does not. With no
    // settings yet this is empty, which differs from either value, so a first answer refreshes
    // too.
    const std::optional<bool> before = settings_ ? std::optional<bool>(settings_->euOnly) : std::nullopt;
    AssistantApi::SettingsChanges changes;
    changes.euOnly = value;
    co_await save(changes);
    if (!self) co_return;
    // Only a change the service confirmed narrows or widens the models.
    if (settings_ && before != settings_->euOnly && refreshModels_) refreshModels_();
}

QCoro::Task<> AssistantSettingsController::setContentLearning(bool value) {
    AssistantApi::SettingsChanges changes;
    changes.contentLearning = value;
    co_await save(changes);
}

QCoro::Task<> AssistantSettingsController::setMemory(bool value) {
    AssistantApi::SettingsChanges changes;
    changes.memory = value;
    co_await save(changes);
}

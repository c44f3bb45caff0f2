#include "nembrix_ai/features/models/models_controller.h"

#include "nembrix_ai/api/assistant_api.h"
#include "toolkit/async.h"

ModelsController::ModelsController(AssistantApi &api, QObject *parent) : QObject(parent), api_(&api) {}

QFuture<void> ModelsController::ensureLoaded() {
    if (cached_) return *cached_;
    return refresh();
}

QFuture<void> ModelsController::refresh() {
    const quint64 ticket = ++started_;
    QFuture<void> running = toolkit::share(load(ticket));
    // A load that failed before it could wait for anything caches nothing either.
    if (running.isFinished() && lastFailed_ == ticket) cached_.reset();
    else cached_ = running;
    return running;
}

QCoro::Task<> ModelsController::load(quint64 ticket) {
    QPointer<ModelsController> self(this);
    std::optional<ModelCatalog> answer;
    try {
        if (!api_) throw std::runtime_error("no assistant client");
        answer = co_await api_->models();
    } catch (...) {
    }
    if (!self) co_return;
    if (!answer) {
        lastFailed_ = ticket;
        if (ticket == started_) cached_.reset();
        co_return;
    }
    if (ticket != started_) co_return;
    catalog_ = std::move(*answer);
    if (!disposed_) emit changed();
}

void ModelsController::dispose() { disposed_ = true; }

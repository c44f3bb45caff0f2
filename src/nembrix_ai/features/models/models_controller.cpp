/*
 * Loads the model catalog on demand and shares one load among its callers, with a growing pause
 * after failures. ensureLoaded() hands out the cached future, waits out the pause through
 * retryTimer_, or calls refresh(), which numbers each load with a ticket. load() applies its
 * answer and emits changed() only while its ticket is the newest.
 */
#include "nembrix_ai/features/models/models_controller.h"

#include "nembrix_ai/api/assistant_api.h"
#include "toolkit/async.h"

ModelsController::ModelsController(AssistantApi &api, QObject *parent)
    : QObject(parent), api_(&api), clock_([] {
          return std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now().time_since_epoch());
      }) {
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, [this] {
        if (!disposed_) ensureLoaded();
    });
}

QFuture<void> ModelsController::ensureLoaded() {
    if (cached_) return *cached_;
    if (retryAt_) {
        const std::chrono::milliseconds now = clock_();
        if (now < *retryAt_) {
            // A failure at 10000 ms with a 2000 ms pause sets retryAt_ to 12000; an ask at 10500
            // starts the timer for 1500 ms, and further asks leave it running.
            if (!retryTimer_.isActive()) retryTimer_.start(*retryAt_ - now);
            return QtFuture::makeReadyFuture();
        }
    }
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
    // The controller may have been destroyed during the wait, so no member is touched before this
    // check.
    if (!self) co_return;
    if (!answer) {
        lastFailed_ = ticket;
        if (ticket == started_) {
            cached_.reset();
            retryAt_ = clock_() + retryPause_;
            // Repeated failures pause for 2, 4, 8, 16, 32 and then 60 s.
            retryPause_ = std::min(retryPause_ * 2, longestRetryPause);
        }
        co_return;
    }
    if (ticket != started_) co_return;
    retryAt_.reset();
    retryTimer_.stop();
    retryPause_ = firstRetryPause;
    catalog_ = std::move(*answer);
    if (!disposed_) emit changed();
}

void ModelsController::dispose() {
    disposed_ = true;
    retryTimer_.stop();
}

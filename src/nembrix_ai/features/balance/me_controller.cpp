/*
 * Fetches the account summary in a coroutine and publishes the result through fields and one
 * signal, with a counter to settle overlapping requests.
 */
#include "nembrix_ai/features/balance/me_controller.h"

#include "nembrix_ai/api/assistant_api.h"

MeController::MeController(AssistantApi &api, QObject *parent) : QObject(parent), api_(&api) {}

void MeController::notify() {
    if (!disposed_) emit changed();
}

QCoro::Task<> MeController::refresh() {
    QPointer<MeController> self(this);
    const quint64 ticket = ++started_;
    error_ = nullptr;
    notify();
    std::optional<Me> answer;
    std::exception_ptr failure;
    try {
        if (!api_) throw std::runtime_error("no assistant client");
        answer = co_await api_->me();
    } catch (...) {
        failure = std::current_exception();
    }
    // The controller may have been deleted during the wait, so `self` is tested before started_ is
    // read. If a second refresh has begun, ticket 1 meets started_ 2 and ends without a signal.
    if (!self || ticket != started_) co_return;
    if (answer) me_ = std::move(answer);
    else error_ = failure;
    notify();
}

void MeController::dispose() { disposed_ = true; }

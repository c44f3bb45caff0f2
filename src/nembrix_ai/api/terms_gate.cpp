#include "nembrix_ai/api/terms_gate.h"

#include "toolkit/async.h"

#include <QPointer>

TermsGate::TermsGate(Handler handler, QObject *parent) : QObject(parent), handler_(std::move(handler)) {}

QFuture<bool> TermsGate::resolve(const AssistantTermsRequired &demand) {
    if (pending_) return *pending_;
    const quint64 id = ++runId_;
    QFuture<bool> future = toolkit::share(run(demand, id));
    // A prompt that answered at once has already finished; nothing stays pending then.
    if (runId_ == id && !future.isFinished()) pending_ = future;
    return future;
}

QCoro::Task<bool> TermsGate::run(AssistantTermsRequired demand, quint64 id) {
    QPointer<TermsGate> self(this);
    bool accepted = false;
    try {
        const Handler handler = handler_; // stays alive for the whole prompt
        if (handler) accepted = co_await handler(std::move(demand));
    } catch (...) {
        accepted = false;
    }
    // Only this prompt's own record is cleared.
    if (self && runId_ == id) pending_.reset();
    co_return accepted;
}

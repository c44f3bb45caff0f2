/*
 * Keeps a list of memories in step with the assistant service. load() replaces the list; add() and
 * edit() run their request through change() and patch the list with the answer. A delete has two
 * stages: softDelete() moves the memory into pendingDeletes_, then undoDelete() puts it back or
 * commitDelete() sends it, with sending_ letting several callers share one request. The controller
 * may be destroyed during a wait, so members are touched afterwards only behind a QPointer.
 */
#include "nembrix_ai/features/settings/memory_controller.h"

#include "toolkit/async.h"

#include <algorithm>
#include <stdexcept>

namespace {
// A free coroutine keeps its QPointer in its own frame. A capturing lambda that was itself a
// coroutine would read its captures from the lambda object, which may be gone after a wait.
QCoro::Task<> flushOf(QPointer<MemoryController> controller) {
    if (controller) co_await controller->flushDeletes();
}
} // namespace

MemoryController::MemoryController(AssistantApi &api, NembrixSession *session, QObject *parent)
    : QObject(parent), api_(&api), session_(session) {
    if (!session) return;
    // The owner is fixed here. With a session but nobody signed in, ownerKnown_ stays false and
    // commitDelete() puts memories back instead of sending their deletes.
    if (const NembrixCredentialPtr credential = session->credential()) {
        ownerKnown_ = true;
        owner_ = credential->accountId;
    }
    unregister_ = session->addPendingWork([self = QPointer<MemoryController>(this)]() { return flushOf(self); });
}

MemoryController::~MemoryController() {
    if (unregister_) unregister_();
}

std::shared_ptr<MemoryController> MemoryController::create(AssistantApi &api, NembrixSession *session) {
    return std::shared_ptr<MemoryController>(new MemoryController(api, session),
                                             [](MemoryController *c) { c->deleteLater(); });
}

bool MemoryController::ownerSignedIn() const {
    if (!unregister_) return true; // made without a session: nothing to compare with
    const NembrixCredentialPtr credential = session_ ? session_->credential() : nullptr;
    return ownerKnown_ && credential && credential->accountId == owner_;
}

bool MemoryController::isSending(const PendingMemoryDeletePtr &pending) const {
    return std::any_of(sending_.cbegin(), sending_.cend(), [&](const Sending &s) { return s.pending == pending; });
}

void MemoryController::notify() {
    if (!disposed_) emit changed();
}

void MemoryController::dispose() { disposed_ = true; }

QCoro::Task<> MemoryController::load() {
    QPointer<MemoryController> self(this);
    loading_ = true;
    error_ = nullptr;
    notify();
    // The optional tells an empty answer from a failed one: a list of 0 memories still sets
    // loaded_, while a failure keeps the old list.
    std::optional<QList<Memory>> answer;
    std::exception_ptr failure;
    try {
        if (!api_) throw std::runtime_error("no assistant client");
        answer = co_await api_->memories();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (answer) {
        memories_ = std::move(*answer);
        loaded_ = true;
    } else {
        error_ = failure;
    }
    loading_ = false;
    notify();
}

// Takes the request by value so that its lambda's captures live in this frame until it finishes. A
// failure is held until busy_ is cleared, then thrown on to the caller. The second notify() also
// announces what the request changed in the list.
QCoro::Task<> MemoryController::change(std::function<QCoro::Task<>()> request) {
    QPointer<MemoryController> self(this);
    busy_ = true;
    notify();
    std::exception_ptr failure;
    try {
        if (!api_) throw std::runtime_error("no assistant client");
        co_await request();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        busy_ = false;
        notify();
    }
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> MemoryController::add(QString text) {
    QPointer<MemoryController> self(this);
    const QString trimmed = text.trimmed();
    std::function<QCoro::Task<>()> request = [self, trimmed]() -> QCoro::Task<> {
        Memory created = co_await self->api_->createMemory(trimmed);
        if (self) self->memories_.append(std::move(created));
    };
    co_await change(request);
}

QCoro::Task<> MemoryController::edit(QString id, QString text) {
    QPointer<MemoryController> self(this);
    const QString trimmed = text.trimmed();
    std::function<QCoro::Task<>()> request = [self, id, trimmed]() -> QCoro::Task<> {
        const Memory changed = co_await self->api_->updateMemory(id, trimmed);
        if (!self) co_return;
        for (Memory &memory : self->memories_)
            if (memory.id == id) memory = changed;
    };
    co_await change(request);
}

PendingMemoryDeletePtr MemoryController::softDelete(const QString &id) {
    const auto it = std::find_if(memories_.cbegin(), memories_.cend(), [&](const Memory &m) { return m.id == id; });
    if (it == memories_.cend()) return nullptr;
    const int index = int(it - memories_.cbegin());
    auto pending = std::make_shared<const PendingMemoryDelete>(PendingMemoryDelete{*it, index});
    memories_.removeAt(index);
    pendingDeletes_.append(pending);
    notify();
    return pending;
}

void MemoryController::undoDelete(const PendingMemoryDeletePtr &pending) {
    // A delete already on its way cannot be taken back.
    if (!pending || isSending(pending) || !pendingDeletes_.removeOne(pending)) return;
    // The old index may lie past the end by now. From A, B, C take out C (index 2), then B (index
    // 1): undoing C clamps 2 to the size 1 and gives A, C; undoing B then gives A, B, C.
    memories_.insert(std::clamp(pending->index, 0, int(memories_.size())), pending->memory);
    notify();
}

QCoro::Task<> MemoryController::commitDelete(PendingMemoryDeletePtr pending) {
    if (!pending) co_return;
    for (const Sending &s : sending_) {
        if (s.pending != pending) continue;
        // Copied before the wait, because send() erases the entry from sending_ meanwhile.
        const QFuture<void> done = s.done;
        co_await toolkit::awaitShared(done);
        co_return;
    }
    if (!pendingDeletes_.contains(pending)) co_return;
    if (!ownerSignedIn()) {
        // Another account (or nobody) is signed in now: the memory stays, and so does its row.
        undoDelete(pending);
        co_return;
    }
    const QFuture<void> done = toolkit::share(send(pending));
    // A request that has already finished did its clean-up in send() before this line, so an entry
    // added now would never be erased.
    if (!done.isFinished()) sending_.append({pending, done});
    co_await toolkit::awaitShared(done);
}

QCoro::Task<> MemoryController::send(PendingMemoryDeletePtr pending) {
    QPointer<MemoryController> self(this);
    std::exception_ptr failure;
    try {
        if (!api_) throw std::runtime_error("no assistant client");
        co_await api_->deleteMemory(pending->memory.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        // The entry must go first: undoDelete() leaves alone what sending_ still holds, so a
        // refused memory would not return to the list.
        self->sending_.erase(std::remove_if(self->sending_.begin(), self->sending_.end(),
                                            [&](const Sending &s) { return s.pending == pending; }),
                             self->sending_.end());
        if (!failure) {
            if (pendingDeletes_.removeOne(pending)) notify();
        } else {
            undoDelete(pending);
        }
    }
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> MemoryController::flushDeletes() {
    QPointer<MemoryController> self(this);
    // A copy, because commitDelete() takes entries out of pendingDeletes_ while the loop runs. One
    // undone meanwhile is skipped there, and one on its way is awaited.
    const QList<PendingMemoryDeletePtr> pending = pendingDeletes_;
    for (const PendingMemoryDeletePtr &p : pending) {
        if (!self) co_return;
        try {
            co_await commitDelete(p);
        } catch (...) {
            // The memory is back in the list; the account change goes on.
        }
    }
}

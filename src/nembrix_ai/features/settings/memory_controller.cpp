#include "nembrix_ai/features/settings/memory_controller.h"

#include <algorithm>
#include <stdexcept>

MemoryController::MemoryController(AssistantApi &api, QObject *parent) : QObject(parent), api_(&api) {}

std::shared_ptr<MemoryController> MemoryController::create(AssistantApi &api) {
    return std::shared_ptr<MemoryController>(new MemoryController(api), [](MemoryController *c) { c->deleteLater(); });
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
    if (!pending || committing_.contains(pending) || !pendingDeletes_.removeOne(pending)) return;
    memories_.insert(std::clamp(pending->index, 0, int(memories_.size())), pending->memory);
    notify();
}

QCoro::Task<> MemoryController::commitDelete(PendingMemoryDeletePtr pending) {
    if (!pending || !pendingDeletes_.contains(pending) || committing_.contains(pending)) co_return;
    QPointer<MemoryController> self(this);
    committing_.append(pending);
    std::exception_ptr failure;
    try {
        if (!api_) throw std::runtime_error("no assistant client");
        co_await api_->deleteMemory(pending->memory.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    committing_.removeOne(pending);
    if (!failure) {
        if (pendingDeletes_.removeOne(pending)) notify();
        co_return;
    }
    undoDelete(pending);
    std::rethrow_exception(failure);
}

#include "support/memory_key_value_store.h"

#include "toolkit/async.h"

namespace {

// Waits as configured and throws when the operation should fail.
QCoro::Task<> behave(std::chrono::milliseconds delay, bool fail) {
    if (delay.count() > 0) co_await toolkit::sleepFor(delay);
    if (fail) throw MemoryKeyValueStore::StoreFailure();
}

} // namespace

MemoryKeyValueStore::MemoryKeyValueStore() : state_(std::make_shared<State>()) {}

void MemoryKeyValueStore::setBehaviour(Op op, Behaviour behaviour) { state_->behaviour[int(op)] = behaviour; }

int MemoryKeyValueStore::count(Op op) const { return state_->counts[int(op)]; }

int MemoryKeyValueStore::inFlight() const { return state_->inFlight; }

std::optional<QString> MemoryKeyValueStore::value(const QString &key) const {
    const auto it = state_->values.constFind(key);
    if (it == state_->values.constEnd()) return std::nullopt;
    return *it;
}

void MemoryKeyValueStore::setValue(const QString &key, const QString &value) { state_->values.insert(key, value); }

QCoro::Task<std::optional<QString>> MemoryKeyValueStore::read(QString key) {
    auto state = state_;
    const Behaviour b = state->behaviour[int(Op::read)];
    ++state->counts[int(Op::read)];
    ++state->inFlight;
    struct Done {
        State *s;
        ~Done() { --s->inFlight; }
    } done{state.get()};
    co_await behave(b.delay, b.fail);
    const auto it = state->values.constFind(key);
    if (it == state->values.constEnd()) co_return std::nullopt;
    co_return *it;
}

QCoro::Task<> MemoryKeyValueStore::write(QString key, QString value) {
    auto state = state_;
    const Behaviour b = state->behaviour[int(Op::write)];
    ++state->counts[int(Op::write)];
    ++state->inFlight;
    struct Done {
        State *s;
        ~Done() { --s->inFlight; }
    } done{state.get()};
    co_await behave(b.delay, b.fail);
    state->values.insert(key, value);
}

QCoro::Task<> MemoryKeyValueStore::remove(QString key) {
    auto state = state_;
    const Behaviour b = state->behaviour[int(Op::remove)];
    ++state->counts[int(Op::remove)];
    ++state->inFlight;
    struct Done {
        State *s;
        ~Done() { --s->inFlight; }
    } done{state.get()};
    co_await behave(b.delay, b.fail);
    state->values.remove(key);
}

#pragma once
// An in-memory NembrixKeyValueStore for tests: each operation answers at once,
// after a delay, or fails, as configured; operations are counted.

#include "nembrix_kit/session/nembrix_key_value_store.h"

#include <QMap>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

class MemoryKeyValueStore : public NembrixKeyValueStore {
public:
    enum class Op { read, write, remove };
    struct Behaviour {
        std::chrono::milliseconds delay{0}; // 0: answers without suspending
        bool fail = false;                  // throws StoreFailure (after the delay)
    };
    class StoreFailure : public std::runtime_error {
    public:
        StoreFailure() : std::runtime_error("store failure") {}
    };

    MemoryKeyValueStore();

    void setBehaviour(Op op, Behaviour behaviour);
    int count(Op op) const;
    // Calls that started but have not ended yet.
    int inFlight() const;

    // Direct access, not counted.
    std::optional<QString> value(const QString &key) const;
    void setValue(const QString &key, const QString &value);
    bool contains(const QString &key) const { return value(key).has_value(); }

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    struct State {
        QMap<QString, QString> values;
        Behaviour behaviour[3];
        int counts[3] = {0, 0, 0};
        int inFlight = 0;
    };
    // Shared with running operations, so they survive the store.
    std::shared_ptr<State> state_;
};

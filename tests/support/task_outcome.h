#pragma once
// Starting a coroutine from a test and recording how it ended, for tests that look at a task
// while it is still running.

#include "nembrix_kit/api/nembrix_api_exception.h"

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace testutil {

// How a started task ended.
template <typename T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;

    // The HTTP status of the service failure it ended with; 0 for none, -1 for another failure.
    int failedStatus() const {
        if (!error) return 0;
        try {
            std::rethrow_exception(error);
        } catch (const NembrixApiException &e) {
            return e.status.value_or(-1);
        } catch (...) {
        }
        return -1;
    }
    template <typename E>
    bool failedWith() const {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const E &) {
            return true;
        } catch (...) {
        }
        return false;
    }
};

// Starts `task` and records how it ends.
template <typename T>
std::shared_ptr<Outcome<std::conditional_t<std::is_void_v<T>, bool, T>>> start(QCoro::Task<T> task) {
    using V = std::conditional_t<std::is_void_v<T>, bool, T>;
    auto outcome = std::make_shared<Outcome<V>>();
    [](QCoro::Task<T> t, std::shared_ptr<Outcome<V>> o) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                o->value = true;
            } else {
                o->value.emplace(co_await std::move(t));
            }
        } catch (...) {
            o->error = std::current_exception();
        }
        o->done = true;
    }(std::move(task), outcome);
    return outcome;
}

} // namespace testutil

#pragma once
// How one streamed turn ended, awaited by whoever started it.

#include <QTimer>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

enum class TurnOutcome {
    sent,     // the turn ended, was stopped, or failed after at least one event had arrived
    notSent,  // it failed before any event arrived: the caller undoes its own change to the chat
    disposed, // the chat was disposed first: the caller must not touch it any more
};

// Completed once; later completions are ignored, so a turn's end, its failure and a stop may race.
// complete() resumes the awaiting coroutines at once, inside the step that ended the turn, so no
// input is handled between that step and the caller's follow-up (a send that empties its
// attachments). completeLater() resumes them from the event loop, for a chat that is going away.
class TurnResult {
public:
    TurnResult() : state_(std::make_shared<State>()) {}

    bool isDone() const { return state_->outcome.has_value(); }
    std::optional<TurnOutcome> outcome() const { return state_->outcome; }

    void complete(TurnOutcome outcome) const { settle(state_, outcome); }
    void completeLater(TurnOutcome outcome) const {
        if (isDone()) return;
        QTimer::singleShot(0, [state = state_, outcome] { settle(state, outcome); });
    }

    auto operator co_await() const noexcept {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->outcome.has_value(); }
            void await_suspend(std::coroutine_handle<> waiter) { state->waiters.push_back(waiter); }
            TurnOutcome await_resume() const noexcept { return *state->outcome; }
        };
        return Awaiter{state_};
    }

private:
    struct State {
        std::optional<TurnOutcome> outcome;
        std::vector<std::coroutine_handle<>> waiters;
    };

    // By value: a resumed waiter may drop the last other reference.
    static void settle(std::shared_ptr<State> state, TurnOutcome outcome) {
        if (state->outcome) return;
        state->outcome = outcome;
        const std::vector<std::coroutine_handle<>> waiters = std::exchange(state->waiters, {});
        for (const std::coroutine_handle<> waiter : waiters) waiter.resume();
    }

    std::shared_ptr<State> state_;
};

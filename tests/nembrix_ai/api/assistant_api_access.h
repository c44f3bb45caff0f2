#pragma once
// Reaches AssistantApi's private machinery from tests, and collects a stream's events.

#include "nembrix_ai/api/assistant_api.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <vector>

class AssistantApiTestAccess {
public:
    static QCoro::Task<NembrixDecoded> data(AssistantApi &api, std::function<QCoro::Task<NembrixDecoded>()> call) {
        return api.data(std::move(call));
    }
    template <typename T>
    static QCoro::Task<T> guard(AssistantApi &api, std::function<QCoro::Task<T>()> call) {
        return api.guard<T>(std::move(call));
    }
    static QCoro::AsyncGenerator<ChatEvent> stream(AssistantApi &api, QString path, std::optional<Json> body = {},
                                                   toolkit::CancelSignal cancel = {}) {
        return api.stream(std::move(path), std::move(body), std::move(cancel));
    }
};

namespace streamtest {

struct Collected {
    std::vector<ChatEvent> events;
    std::exception_ptr error;

    template <typename E>
    E failure() const {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const E &e) {
            return e;
        } catch (...) {
        }
        ADD_FAILURE() << "the stream did not fail as expected";
        return E();
    }
};

// Pulls every event; `onEvent` runs after each one is taken, before the next pull.
inline QCoro::Task<Collected> collect(QCoro::AsyncGenerator<ChatEvent> events,
                                      std::function<void(const ChatEvent &, int)> onEvent = {}) {
    Collected out;
    try {
        auto it = co_await events.begin();
        while (it != events.end()) {
            out.events.push_back(*it);
            if (onEvent) onEvent(*it, int(out.events.size()));
            co_await ++it;
        }
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

inline QString deltaText(const ChatEvent &event) {
    if (const auto *delta = std::get_if<ChatDeltaEvent>(&event)) return delta->text;
    return QStringLiteral("<not a delta>");
}

} // namespace streamtest

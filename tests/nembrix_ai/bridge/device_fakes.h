/*
 * Scripts the world around the device service: public fields hold the next answer, an exception to
 * throw or a delay, and the overrides read them while a call runs, so a test may change them
 * between calls. Requests are counted or recorded before a wait or a failure, which makes
 * unfinished and refused ones visible too. A session keeps its script and counters in a State
 * shared with the test, so they outlive the session object. The plain fields have no locking and
 * rely on one thread running the coroutines.
 */
#pragma once
// Test doubles of the device service's collaborators: the pairing calls, the
// device-call channel and tool-server sessions. Each records what it was asked.

#include "nembrix_ai/bridge/device_channel.h"
#include "nembrix_ai/bridge/device_pairing_api.h"
#include "nembrix_ai/bridge/mcp_session.h"
#include "nembrix_kit/api/nembrix_api_exception.h"
#include "toolkit/async.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// Without a code the failure carries only its status, so a test of code-specific handling, such as
// a 403 with plan_required, has to pass one.
inline NembrixApiException httpFailure(int status, std::optional<QString> code = std::nullopt) {
    NembrixApiException e;
    e.failure = NembrixApiFailure::http;
    e.status = status;
    e.code = std::move(code);
    return e;
}

inline NembrixApiException offlineFailure() {
    NembrixApiException e;
    e.failure = NembrixApiFailure::offline;
    return e;
}

class FakePairingApi : public DevicePairingApi {
public:
    std::function<Json()> answer = [] {
        return Json{{"token", "device-token"}, {"device", {{"id", "dev-1"}, {"name", "Studio PC"}, {"platform", "windows"}}}};
    };
    // Thrown after the delete was counted and its delay has passed; null lets the delete succeed.
    std::exception_ptr deleteFailure;
    std::chrono::milliseconds delay{0};
    int registers = 0;
    int deletes = 0;
    QStringList names;
    QStringList deletedIds;

    QCoro::Task<Json> registerDevice(QString name) override {
        ++registers;
        names.append(name);
        if (delay.count() > 0) co_await toolkit::sleepFor(delay);
        // The answer is made after the delay, so an answer that throws fails the request late, as
        // a slow server would.
        co_return answer();
    }
    QCoro::Task<> deleteDevice(QString id) override {
        ++deletes;
        deletedIds.append(id);
        if (delay.count() > 0) co_await toolkit::sleepFor(delay);
        if (deleteFailure) std::rethrow_exception(deleteFailure);
    }
};

class FakeChannel : public DeviceChannel {
public:
    struct Result {
        QString callId;
        QString nonce;
        bool ok = false;
        QString content;
        qint64 atMs = 0;
    };

    FakeChannel() { clock.start(); }

    // Scripted answers; each may throw.
    std::function<QList<DeviceCall>()> callsAnswer = [] { return QList<DeviceCall>(); };
    std::chrono::milliseconds callsDelay{0};
    std::function<bool(const QString &)> claimAnswer = [](const QString &) { return true; };
    // Gets the zero-based index of the post in results: 0 for the first, 1 for the next. Clearing
    // results starts the count again.
    std::function<void(int attempt)> resultAnswer = [](int) {};
    std::exception_ptr heartbeatFailure;
    std::exception_ptr putFailure;
    std::chrono::milliseconds putDelay{0};

    int polls = 0;
    int pollsInFlight = 0;
    int maxPollsInFlight = 0;
    int heartbeats = 0;
    QStringList claims;
    QList<Result> results;
    QList<Json> published;
    int publishesEnded = 0;
    QElapsedTimer clock;

    QCoro::Task<QList<DeviceCall>> calls(QString) override {
        ++polls;
        ++pollsInFlight;
        // The high-water mark shows overlapping polls even when they have ended by the time a test
        // looks: two at once leave a 2 here.
        maxPollsInFlight = std::max(maxPollsInFlight, pollsInFlight);
        if (callsDelay.count() > 0) co_await toolkit::sleepFor(callsDelay);
        // Lowered before the answer is made, so a throwing answer does not leave a poll counted as
        // still running.
        --pollsInFlight;
        co_return callsAnswer();
    }
    QCoro::Task<bool> claim(QString callId) override {
        claims.append(callId);
        co_return claimAnswer(callId);
    }
    QCoro::Task<> postResult(QString callId, QString nonce, bool ok, QString content) override {
        // Recorded before the scripted answer may throw, so refused attempts count as well and
        // their times give the waits between retries.
        results.append(Result{callId, nonce, ok, content, clock.elapsed()});
        resultAnswer(static_cast<int>(results.size()) - 1);
        co_return;
    }
    QCoro::Task<> heartbeat(QString) override {
        ++heartbeats;
        if (heartbeatFailure) std::rethrow_exception(heartbeatFailure);
        co_return;
    }
    QCoro::Task<> putServers(QString, Json servers) override {
        published.append(servers);
        if (putDelay.count() > 0) co_await toolkit::sleepFor(putDelay);
        // Counted before a failure is thrown: a refused publication has ended too. Fewer ends than
        // entries in published means that one is still under way.
        ++publishesEnded;
        if (putFailure) std::rethrow_exception(putFailure);
        co_return;
    }
};

// A tool server session whose behaviour the test sets.
class FakeSession : public McpSession {
public:
    struct State {
        QList<McpTool> tools;
        std::exception_ptr startFailure;
        std::function<McpCallResult(const QString &, const Json &)> onCall = [](const QString &name, const Json &) {
            return McpCallResult{QStringLiteral("ran ") + name, false};
        };
        std::chrono::milliseconds stopDelay{0};
        bool stopNeverEnds = false;
        bool startNeverEnds = false;
        std::chrono::milliseconds startDelay{0};
        bool listNeverEnds = false;
        std::optional<std::chrono::milliseconds> callDelay; // when set, a call waits this long before it answers
        int callsRunning = 0;
        int maxCallsRunning = 0;
        int starts = 0;
        int stops = 0;
        int stopsEnded = 0;
        QStringList called;
    };

    explicit FakeSession(std::shared_ptr<State> state) : state_(std::move(state)) {}

    QCoro::Task<> start() override {
        // The local copy keeps the State alive while the coroutine is suspended, even if the
        // session object is destroyed during the wait. The other overrides do the same.
        auto state = state_;
        ++state->starts;
        if (state->startFailure) std::rethrow_exception(state->startFailure);
        // An hour stands for a start that never ends, being far longer than the deadlines the
        // tests set.
        if (state->startNeverEnds) co_await toolkit::sleepFor(std::chrono::hours(1));
        if (state->startDelay.count() > 0) co_await toolkit::sleepFor(state->startDelay);
    }
    QCoro::Task<QList<McpTool>> listTools() override {
        auto state = state_;
        if (state->listNeverEnds) co_await toolkit::sleepFor(std::chrono::hours(1));
        QList<McpTool> tools = state->tools; // a member named in co_return would be moved from
        co_return tools;
    }
    QCoro::Task<McpCallResult> callTool(QString name, Json arguments) override {
        auto state = state_;
        state->called.append(name);
        // Running calls are counted only when a delay is set. A delay of 0 ms still takes this
        // branch and suspends, so several calls can be under way together.
        if (state->callDelay) {
            state->maxCallsRunning = std::max(state->maxCallsRunning, ++state->callsRunning);
            co_await toolkit::sleepFor(*state->callDelay);
            --state->callsRunning;
        }
        co_return state->onCall(name, arguments);
    }
    QCoro::Task<> stop() override {
        auto state = state_;
        ++state->stops;
        if (state->stopNeverEnds) co_await toolkit::sleepFor(std::chrono::hours(1));
        if (state->stopDelay.count() > 0) co_await toolkit::sleepFor(state->stopDelay);
        // Stays behind stops for as long as a stop is waiting.
        ++state->stopsEnded;
    }

private:
    std::shared_ptr<State> state_;
};

// The description and schema are derived from fixed text, so tests can write out the published
// list: make_thing gives "make_thing does it".
inline McpTool tool(const QString &name) {
    McpTool t;
    t.name = name;
    t.description = name + QStringLiteral(" does it");
    t.inputSchema = Json{{"type", "object"}};
    return t;
}

// Starts the task without waiting; the flag turns true when it has ended, however.
inline std::shared_ptr<bool> launch(QCoro::Task<> task) {
    // The lambda captures nothing and takes the task and the flag as parameters, because
    // parameters are kept in the coroutine frame while captures would die with the temporary
    // lambda. Exceptions are swallowed, so the flag does not tell success from failure.
    auto done = std::make_shared<bool>(false);
    [](QCoro::Task<> t, std::shared_ptr<bool> d) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
        }
        *d = true;
    }(std::move(task), done);
    return done;
}

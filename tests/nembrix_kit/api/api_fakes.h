#pragma once
// Fakes for API client tests: a credential source with counters and a scripted transport.

#include "nembrix_kit/api/nembrix_api_client.h"
#include "toolkit/async.h"

#include <QFuture>
#include <QPromise>

#include <chrono>
#include <functional>
#include <memory>

namespace apitest {

inline NembrixResponse response(int status, const QByteArray &body = {},
                                QList<QPair<QString, QString>> headers = {}) {
    NembrixResponse r;
    r.status = status;
    r.headers = std::move(headers);
    r.bodyBytes = body;
    return r;
}

inline NembrixResponse jsonResponse(int status, const QByteArray &body) {
    return response(status, body, {{"content-type", "application/json; charset=utf-8"}});
}

// Behaves like the session for what the client can see: a renewal of the current
// credential replaces it, a rejection of the current one clears it.
class FakeSource : public NembrixCredentialSource {
public:
    NembrixCredentialPtr current;
    int refreshedCalls = 0;
    QList<NembrixCredentialPtr> rejected;
    std::chrono::milliseconds refreshDelay{0};
    std::chrono::milliseconds rejectDelay{0};

    NembrixCredentialPtr credential() const override { return current; }
    QCoro::Task<> credentialRefreshed(NembrixCredentialPtr oldCredential, NembrixCredentialPtr newCredential) override {
        ++refreshedCalls;
        if (refreshDelay.count() > 0) co_await toolkit::sleepFor(refreshDelay);
        if (oldCredential == current) current = newCredential;
    }
    QCoro::Task<> credentialRejected(NembrixCredentialPtr credential) override {
        rejected.append(credential);
        if (rejectDelay.count() > 0) co_await toolkit::sleepFor(rejectDelay);
        if (credential == current) current.reset();
    }
};

// Answers each request as `script` says, after the answer's delay; `never` leaves it unanswered
// until the transport is destroyed.
class FakeTransport {
public:
    struct Answer {
        NembrixResponse response;
        std::chrono::milliseconds delay{0};
        bool never = false;
    };
    std::function<Answer(const NembrixRequest &)> script = [](const NembrixRequest &) {
        return Answer{jsonResponse(200, "{}")};
    };
    QList<NembrixRequest> requests;

    FakeTransport() : gate_(std::make_shared<QPromise<void>>()) { gate_->start(); }
    ~FakeTransport() { gate_->finish(); }

    NembrixTransport callback() {
        return [this](NembrixRequest request) { return run(std::move(request)); };
    }

    QStringList bearers() const {
        QStringList out;
        for (const auto &r : requests) out.append(r.headers.value("Authorization").value_or("-"));
        return out;
    }

private:
    QCoro::Task<NembrixResponse> run(NembrixRequest request) {
        requests.append(request);
        const Answer answer = script(request); // may throw: the task fails with it
        if (answer.never) {
            const QFuture<void> gate = gate_->future();
            co_await gate;
            throw NembrixTransportException("gone");
        }
        if (answer.delay.count() > 0) co_await toolkit::sleepFor(answer.delay);
        co_return answer.response;
    }

    std::shared_ptr<QPromise<void>> gate_;
};

} // namespace apitest

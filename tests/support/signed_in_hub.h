#pragma once
// The application's service hub signed in against the local fake service, and small helpers for
// tests that drive its controllers and pages: scripted answers, held requests, started tasks.

#include "nembrix_ai/app/app_services.h"
#include "support/async_test_util.h"
#include "support/task_outcome.h"
#include "support/fake_service/fake_nembrix_service.h"
#include "support/memory_key_value_store.h"
#include "toolkit/json.h"

#include <QList>
#include <QUrl>

#include <memory>
#include <optional>
#include <type_traits>

namespace hubtest {

using testutil::Outcome;
using testutil::start;

// A hub whose client talks to `service`, signed in as Ada; links handed to the system's opener are
// recorded (and reported as opened unless `openerAnswer` says otherwise).
struct SignedInHub {
    FakeNembrixService service;
    std::shared_ptr<MemoryKeyValueStore> store = std::make_shared<MemoryKeyValueStore>();
    QList<QUrl> opened;
    bool openerAnswer = true;
    std::unique_ptr<AppServices> hub;

    SignedInHub() {
        AppServicesOptions options;
        options.site = service.origin();
        options.store = store;
        options.opener = [this](const QUrl &url) {
            opened << url;
            return openerAnswer;
        };
        hub = std::make_unique<AppServices>(
            nullptr, [] { return std::optional<QString>(QStringLiteral("en")); }, nullptr, options);
        service.addUser(QStringLiteral("ada@example.com"), QStringLiteral("password1"), QStringLiteral("Ada"));
        const auto tokens = service.signIn(QStringLiteral("ada@example.com"));
        testutil::run(hub->session().signIn(
            NembrixCredential::make(tokens.accessToken, tokens.userId, tokens.refreshToken)));
    }

    ~SignedInHub() {
        testutil::pump(std::chrono::milliseconds(10)); // lets abandoned requests end before the hub goes
        hub.reset();
    }

    AssistantApi &api() const { return hub->api(); }

    // The next matching request gets this answer: status 200 with {"data": data}, or the status
    // with the fake's error body. `skip` lets that many matching requests through first.
    void script(const QByteArray &method, const QByteArray &path, int status, const Json &data = Json(),
                bool hold = false, int skip = 0) {
        FakeFailure f;
        f.method = method;
        f.path = path;
        f.status = status;
        if (status == 200) f.body = toolkit::json::dumpBytes(Json{{"data", data}});
        f.hold = hold;
        f.skip = skip;
        service.addFailure(f);
    }
    // The next matching request waits for service.releaseHeld() and is then answered as usual.
    void hold(const QByteArray &method, const QByteArray &path) {
        FakeFailure f;
        f.method = method;
        f.path = path;
        f.hold = true;
        service.addFailure(f);
    }

    QList<TestHttpRequest> requests(const QByteArray &method, const QByteArray &pathPrefix) const {
        QList<TestHttpRequest> found;
        for (const TestHttpRequest &r : service.requests())
            if (r.method == method && r.path.startsWith("/api" + pathPrefix)) found << r;
        return found;
    }
    int count(const QByteArray &method, const QByteArray &pathPrefix) const {
        return int(requests(method, pathPrefix).size());
    }
};

} // namespace hubtest

#pragma once
// The application's service hub against the local fake service, signed in as
// a user of the fake: the real transport, session and assistant client, for
// tests of controllers and views that talk to the service.

#include "nembrix_ai/app/app_services.h"
#include "support/async_test_util.h"
#include "support/fake_service/fake_nembrix_service.h"
#include "support/memory_key_value_store.h"

#include <QList>

#include <memory>

struct FakeServiceHub {
    FakeNembrixService service;
    std::shared_ptr<MemoryKeyValueStore> store = std::make_shared<MemoryKeyValueStore>();
    std::unique_ptr<AppServices> hub = make(service, store);

    AssistantApi &api() const { return hub->api(); }

    // Makes the hub anew with a desktop window controller (before signing in).
    void remakeWithDesktop(DesktopController *desktop) { hub = make(service, store, desktop); }

    // Signs the session in as `email` (added to the fake when new); yields the access token.
    QString signIn(const QString &email = QStringLiteral("ada@example.com")) {
        bool known = false;
        for (const FakeUser &user : service.users) known = known || user.email == email;
        if (!known) service.addUser(email, QStringLiteral("pw"), QStringLiteral("Ada"));
        const auto tokens = service.signIn(email);
        testutil::run(hub->session().signIn(NembrixCredential::make(tokens.accessToken, tokens.userId,
                                                                    tokens.refreshToken)));
        return tokens.accessToken;
    }

    // The requests whose method is `method` and whose path ends with `pathEnd` (or, when it ends
    // with "*", holds the rest of it), in arrival order.
    QList<TestHttpRequest> requests(const QByteArray &method, const QByteArray &pathEnd) const {
        QList<TestHttpRequest> out;
        for (const TestHttpRequest &request : service.requests()) {
            const bool matches = pathEnd.endsWith('*') ? request.path.contains(pathEnd.chopped(1))
                                                       : request.path.endsWith(pathEnd);
            if (request.method == method && matches) out.append(request);
        }
        return out;
    }

private:
    static std::unique_ptr<AppServices> make(FakeNembrixService &service,
                                             const std::shared_ptr<MemoryKeyValueStore> &store,
                                             DesktopController *desktop = nullptr) {
        AppServicesOptions options;
        options.site = service.origin();
        options.store = store;
        options.opener = [](const QUrl &) { return false; };
        return std::make_unique<AppServices>(desktop, [] { return std::optional<QString>(QStringLiteral("en")); },
                                             nullptr, options);
    }
};

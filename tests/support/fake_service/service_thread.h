#pragma once
// The local fake service on a thread of its own, so that the calling thread's time is the client's
// alone (what a stream costs the UI thread), and a hub signed in to it.

#include "nembrix_ai/app/app_services.h"
#include "support/async_test_util.h"
#include "support/fake_service/fake_nembrix_service.h"
#include "support/memory_key_value_store.h"

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

// The fake service, made, used and deleted on a thread of its own.
class ServiceThread {
public:
    ServiceThread() {
        thread_.start();
        anchor_.moveToThread(&thread_);
        onService([this] { service_ = new FakeNembrixService(); });
    }
    ~ServiceThread() {
        onService([this] { delete service_; });
        thread_.quit();
        thread_.wait();
    }
    // Runs `work` on the service's thread and waits for it.
    void onService(const std::function<void()> &work) {
        QMetaObject::invokeMethod(&anchor_, work, Qt::BlockingQueuedConnection);
    }
    FakeNembrixService &service() { return *service_; }

private:
    QThread thread_;
    QObject anchor_;
    FakeNembrixService *service_ = nullptr;
};

// A hub signed in to a fake service on its own thread, with one empty conversation (7).
struct SignedInHub {
    ServiceThread server;
    std::unique_ptr<AppServices> hub;

    SignedInHub() {
        FakeNembrixService::Tokens signedIn;
        QString origin;
        server.onService([&] {
            FakeNembrixService &service = server.service();
            origin = service.origin();
            service.addUser(QStringLiteral("ada@example.com"), QStringLiteral("password1"), QStringLiteral("Ada"));
            signedIn = service.signIn(QStringLiteral("ada@example.com"));
            service.conversations = Json::array({Json{{"id", 7}, {"title", "Bench"}, {"messages", Json::array()}}});
        });
        AppServicesOptions options;
        options.site = origin;
        options.store = std::make_shared<MemoryKeyValueStore>();
        options.opener = [](const QUrl &) { return true; };
        hub = std::make_unique<AppServices>(nullptr, [] { return std::optional<QString>(QStringLiteral("en")); },
                                            nullptr, options);
        testutil::run(hub->session().signIn(
            NembrixCredential::make(signedIn.accessToken, signedIn.userId, signedIn.refreshToken)));
    }
};

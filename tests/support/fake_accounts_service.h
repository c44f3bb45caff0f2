#pragma once
// A local fake of the Nembrix accounts interface on a TestHttpServer: every endpoint under
// /api/nembrix/auth/ answers {status, message, data, errors}, scripted per path and per test.

#include "support/test_http_server.h"
#include "toolkit/json.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

class FakeAccountsService {
public:
    struct Call {
        QByteArray method;
        QString path;                        // relative to the accounts base, e.g. "login"
        Json body;                           // the JSON body (null when none or not JSON)
        std::optional<QByteArray> authorization;
        TestHttpRequest request;
    };

    // Takes over the server's handler.
    explicit FakeAccountsService(TestHttpServer &server, QString authPath = QStringLiteral("api/nembrix/auth"));

    // The site address to configure the client with ("http://127.0.0.1:<port>").
    QString siteUrl() const;
    // The absolute accounts base.
    QString base() const;

    // {status, message, data, errors} with only the given members.
    static QByteArray envelope(const std::optional<QString> &status, const Json &data = Json(),
                               const std::optional<QString> &message = std::nullopt, const Json &errors = Json());
    static TestHttpReply reply(int httpStatus, const std::optional<QString> &status, const Json &data = Json(),
                               const std::optional<QString> &message = std::nullopt, const Json &errors = Json());

    // The next call to `path` gets `reply`; queued replies are used in order.
    void enqueue(const QString &path, TestHttpReply reply);
    // Used for `path` whenever nothing is queued.
    void setDefault(const QString &path, TestHttpReply reply);

    QList<Call> calls() const;
    QList<Call> calls(const QString &path) const;
    int callCount(const QString &path) const { return calls(path).size(); }

private:
    struct State {
        QString prefix;
        QMap<QString, QList<TestHttpReply>> queued;
        QMap<QString, TestHttpReply> defaults;
        QList<Call> calls;
    };
    TestHttpServer *server_;
    QString authPath_;
    std::shared_ptr<State> state_;
};

#include "support/fake_accounts_service.h"

#include <QTimer>

FakeAccountsService::FakeAccountsService(TestHttpServer &server, QString authPath)
    : server_(&server), authPath_(std::move(authPath)), state_(std::make_shared<State>()) {
    state_->prefix = QLatin1Char('/') + authPath_ + QLatin1Char('/');
    auto state = state_;
    server.setHandler([state](const TestHttpRequest &request, TestHttpResponder &out) {
        const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(request.path));
        if (!path.startsWith(state->prefix)) {
            out.respond(404, {{"Content-Type", "application/json"}}, envelope(QStringLiteral("not_found")));
            return;
        }
        Call call;
        call.method = request.method;
        call.path = path.mid(state->prefix.size());
        call.body = toolkit::json::parse(request.body).value_or(Json());
        call.authorization = request.header("Authorization");
        call.request = request;
        state->calls.append(call);

        TestHttpReply reply;
        if (auto &queue = state->queued[call.path]; !queue.isEmpty()) {
            reply = queue.takeFirst();
        } else if (state->defaults.contains(call.path)) {
            reply = state->defaults.value(call.path);
        } else {
            reply = FakeAccountsService::reply(404, QStringLiteral("not_found"));
        }
        if (reply.neverAnswer) return;
        if (reply.closeWithoutAnswer) {
            out.closeConnection();
            return;
        }
        if (reply.headDelay.count() > 0) {
            TestHttpResponder later = out;
            QTimer::singleShot(reply.headDelay, [later, reply]() mutable {
                later.respond(reply.status, reply.headers, reply.body);
            });
            return;
        }
        out.respond(reply.status, reply.headers, reply.body);
    });
}

QString FakeAccountsService::siteUrl() const { return server_->origin(); }

QString FakeAccountsService::base() const { return server_->origin() + QLatin1Char('/') + authPath_; }

QByteArray FakeAccountsService::envelope(const std::optional<QString> &status, const Json &data,
                                         const std::optional<QString> &message, const Json &errors) {
    Json body = Json::object();
    if (status) body["status"] = status->toStdString();
    if (message) body["message"] = message->toStdString();
    if (!data.is_null()) body["data"] = data;
    if (!errors.is_null()) body["errors"] = errors;
    return toolkit::json::dumpBytes(body);
}

TestHttpReply FakeAccountsService::reply(int httpStatus, const std::optional<QString> &status, const Json &data,
                                         const std::optional<QString> &message, const Json &errors) {
    return TestHttpReply::json(httpStatus, envelope(status, data, message, errors));
}

void FakeAccountsService::enqueue(const QString &path, TestHttpReply reply) { state_->queued[path].append(std::move(reply)); }

void FakeAccountsService::setDefault(const QString &path, TestHttpReply reply) {
    state_->defaults.insert(path, std::move(reply));
}

QList<FakeAccountsService::Call> FakeAccountsService::calls() const { return state_->calls; }

QList<FakeAccountsService::Call> FakeAccountsService::calls(const QString &path) const {
    QList<Call> out;
    for (const Call &call : state_->calls)
        if (call.path == path) out.append(call);
    return out;
}

#include "support/fake_service/fake_nembrix_service.h"

#include "support/fake_service/multipart_form.h"
#include "nembrix_ai/api/task_step.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

std::string u8(const QString &text) { return text.toStdString(); }

QString textOf(const Json &value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_null()) return QString();
    return QString::fromUtf8(toolkit::json::dumpBytes(value));
}

QString textMember(const Json &object, const char *key) {
    const Json *value = toolkit::json::member(object, key);
    return value && value->is_string() ? textOf(*value) : QString();
}

// True only for a JSON true (value() would throw on another type).
bool flag(const Json &object, const char *key) {
    const Json *value = toolkit::json::member(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

QString idOf(const Json &record) {
    const Json *id = toolkit::json::member(record, "id");
    return id ? textOf(*id) : QString();
}

QString roleOf(const Json &message) { return textMember(message, "role"); }

QString now() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODate); }

// The record in `list` whose "id" has this text form, or nullptr.
Json *byId(Json &list, const QString &id) {
    for (Json &item : list)
        if (idOf(item) == id) return &item;
    return nullptr;
}

bool removeById(Json &list, const QString &id) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (idOf(*it) == id) {
            list.erase(it);
            return true;
        }
    }
    return false;
}

QByteArray sseEvent(const char *name, const Json &payload) {
    return QByteArray("event: ") + name + "\ndata: " + toolkit::json::dumpBytes(payload) + "\n\n";
}

// Writes one event after another, `delay` apart; drops the connection after `cut` events. After
// the last event `atEnd` runs when given, else the body ends.
void playEvents(QPointer<QObject> context, TestHttpResponder out, std::shared_ptr<const QList<QByteArray>> events,
                int index, int cut, std::chrono::milliseconds delay, std::function<void()> atEnd = {}) {
    if (!context || out.clientClosed()) return;
    if (cut >= 0 && index >= cut) {
        out.closeConnection();
        return;
    }
    if (index >= events->size()) {
        if (atEnd) atEnd();
        else out.finish();
        return;
    }
    out.writeChunk(events->at(index));
    QTimer::singleShot(delay, context.data(), [context, out, events, index, cut, delay, atEnd]() {
        playEvents(context, out, events, index + 1, cut, delay, atEnd);
    });
}

const TestHttpHeaders jsonType{{"Content-Type", "application/json; charset=utf-8"}};

} // namespace

struct FakeNembrixService::Call {
    TestHttpRequest request;
    TestHttpResponder out;
    Json body = Json::object(); // the request body when it is a JSON object
    int cutAfterEvents = -1;

    QString bearer() const {
        const QByteArray value = request.header("Authorization").value_or(QByteArray());
        return value.startsWith("Bearer ") ? QString::fromUtf8(value.mid(7)) : QString();
    }
    QString str(const char *key) const { return textMember(body, key).trimmed(); }
    bool is(const char *method) const { return request.method == method; }

    void json(int status, const Json &value) { out.respond(status, jsonType, toolkit::json::dumpBytes(value)); }
    // Assistant replies wrap their value in "data".
    void data(const Json &value, int status = 200) { json(status, Json{{"data", value}}); }
    void error(int status, const QString &code, const QString &message, const Json &extra = Json::object()) {
        Json error{{"code", u8(code)}, {"message", u8(message)}};
        for (const auto &[key, value] : extra.items()) error[key] = value;
        json(status, Json{{"error", error}});
    }
    // Accounts replies: {status, message, data, errors}.
    void outcome(int status, const QString &word, const Json &dataValue = Json::object(),
                 const Json &errors = Json::object(), const QString &message = QString()) {
        json(status, Json{{"status", u8(word)}, {"message", u8(message)}, {"data", dataValue}, {"errors", errors}});
    }
};

FakeNembrixService::FakeNembrixService(quint16 port, QObject *parent) : QObject(parent), http_(nullptr, port) {
    http_.setHandler([this](const TestHttpRequest &request, TestHttpResponder &out) { handle(request, out); });
    addUser(QStringLiteral("demo@example.com"), QStringLiteral("password"), QStringLiteral("Demo User"));
    me = Json{{"user", {{"name", "Demo User"}, {"email", "demo@example.com"}}},
              {"tenant", {{"name", "Demo"}}},
              {"balance", {{"available_eur", 12.5}, {"free_daily_left_eur", 0.2}, {"free_eur", 1.0},
                           {"plan_eur", 10.0}, {"reserved_eur", 0.0}, {"topup_eur", 1.5}}},
              {"plan", {{"code", "pro"}, {"status", "active"}, {"period_end", "2030-01-01T00:00:00Z"}}},
              {"features", {{"recipes", true}}}};
    settings = Json{{"eu_only", false}, {"content_learning", false}, {"memory", true}};
    models = Json{{"picker_enabled", true},
                  {"items", Json::array({Json{{"key", "fast"}, {"maker", "Nembrix"}, {"model", "Swift"},
                                              {"tools", true}, {"vision", true}},
                                         Json{{"key", "strong"}, {"maker", "Nembrix"}, {"model", "Deep"},
                                              {"tools", true}, {"vision", false}}})}};
    recipes = Json::array({Json{{"id", 1}, {"name", "Weekly summary"}, {"description", "Sums up the week"},
                                {"runs", 0},
                                {"params", Json{{"weeks", {{"type", "number"},
                                                           {"description", "How many weeks to look back"},
                                                           {"required", false}}}}}}});
    connections = Json::array({Json{{"server", "studio"}, {"name", "Nembrix Studio"}, {"status", "active"}},
                               Json{{"server", "ledger"}, {"name", "Nembrix Ledger"}, {"status", "needs_reauth"},
                                    {"connect_url", "https://example.invalid/connect/ledger"}}});
    projects = Json::array();
    conversations = Json::array();
    memories = Json::array();
    devices = Json::array();
    firstUserId_ = users.first().id;
    // A new account starts on the free plan with only the free allowance, not with the first one's money.
    Json newMe = me;
    newMe["balance"] = Json{{"available_eur", 0.2}, {"free_daily_left_eur", 0.2}, {"free_eur", 0.2},
                            {"plan_eur", 0.0},      {"reserved_eur", 0.0},        {"topup_eur", 0.0}};
    newMe["plan"] = Json{{"code", "free"}, {"status", "active"}};
    newAccount_ = AccountRecords{newMe, settings, recipes, connections, projects, conversations, memories};
}

// For the length of one request, the records of the member fields are those of the account that
// asks (swapped in, and back out when it is answered).
class FakeNembrixService::ServingAccount {
public:
    ServingAccount(FakeNembrixService &service, const QString &userId) : service_(service) {
        if (!service.accountsApart || userId == service.firstUserId_) return;
        const FakeUser *user = service.userById(userId);
        if (!user) return;
        records_ = &service.recordsOf(*user);
        swap();
    }
    ~ServingAccount() {
        if (records_) swap();
    }
    ServingAccount(const ServingAccount &) = delete;
    ServingAccount &operator=(const ServingAccount &) = delete;

private:
    void swap() {
        std::swap(service_.me, records_->me);
        std::swap(service_.settings, records_->settings);
        std::swap(service_.recipes, records_->recipes);
        std::swap(service_.connections, records_->connections);
        std::swap(service_.projects, records_->projects);
        std::swap(service_.conversations, records_->conversations);
        std::swap(service_.memories, records_->memories);
    }
    FakeNembrixService &service_;
    AccountRecords *records_ = nullptr;
};

FakeNembrixService::AccountRecords &FakeNembrixService::recordsOf(const FakeUser &user) {
    auto found = accounts_.find(user.id);
    if (found != accounts_.end()) return *found;
    AccountRecords records = newAccount_;
    records.me["user"] = Json{{"name", u8(user.name)}, {"email", u8(user.email)}};
    return *accounts_.insert(user.id, records);
}

FakeUser &FakeNembrixService::addUser(const QString &email, const QString &password, const QString &name) {
    FakeUser user;
    user.id = newId();
    user.email = email;
    user.password = password;
    user.name = name;
    users.append(user);
    return users.last();
}

FakeUser *FakeNembrixService::userByEmail(const QString &email) {
    for (FakeUser &user : users)
        if (user.email.compare(email.trimmed(), Qt::CaseInsensitive) == 0) return &user;
    return nullptr;
}

FakeUser *FakeNembrixService::userById(const QString &id) {
    for (FakeUser &user : users)
        if (user.id == id) return &user;
    return nullptr;
}

QString FakeNembrixService::newId() { return QString::number(++counter_); }

FakeNembrixService::Tokens FakeNembrixService::signIn(const QString &email) {
    FakeUser *user = userByEmail(email);
    if (!user) return {};
    Tokens tokens{QStringLiteral("at-%1").arg(newId()), QStringLiteral("rt-%1").arg(newId()), user->id};
    accessTokens_.insert(tokens.accessToken, user->id);
    refreshTokens_.insert(tokens.refreshToken, user->id);
    return tokens;
}

void FakeNembrixService::expireAccessTokens() { accessTokens_.clear(); }

Json FakeNembrixService::signedData(const FakeUser &user) {
    const Tokens tokens = signIn(user.email);
    return Json{{"token", u8(tokens.accessToken)},
                {"token_type", "Bearer"},
                {"expires_in", 3600},
                {"refresh_token", u8(tokens.refreshToken)},
                {"user", {{"id", u8(user.id)}, {"email", u8(user.email)}, {"name", u8(user.name)},
                          {"has_password", !user.password.isEmpty()}}}};
}

QString FakeNembrixService::queueDeviceCall(const QString &deviceId, const QString &server, const QString &tool,
                                            const Json &arguments, std::optional<QString> expiresAt) {
    FakeDeviceCall call;
    call.id = QStringLiteral("call-%1").arg(newId());
    call.deviceId = deviceId;
    call.record = Json{{"id", u8(call.id)}, {"server", u8(server)}, {"tool", u8(tool)},
                       {"nonce", u8(QStringLiteral("nonce-%1").arg(newId()))}, {"arguments", arguments}};
    if (expiresAt) call.record["expires_at"] = u8(*expiresAt);
    deviceCalls.append(call);
    return call.id;
}

void FakeNembrixService::finishTask(const QString &taskId, const QString &status) {
    auto it = tasks.find(taskId);
    if (it == tasks.end()) return;
    (*it)["status"] = u8(status);
    (*it)["approval"] = nullptr;
    if (it->contains("message") && (*it)["message"].is_object())
        (*it)["message"]["status"] = status == "succeeded" ? "complete" : "error";
    // A turn that went on as a task completes its message too.
    for (Json &conversation : conversations)
        for (Json &message : conversation["messages"])
            if (textMember(message, "task_id") == taskId) message["status"] = status == "failed" ? "error" : "complete";
}

namespace {

Json tokenMap(const QMap<QString, QString> &map) {
    Json out = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it) out[u8(it.key())] = u8(it.value());
    return out;
}

QMap<QString, QString> tokenMapOf(const Json *json) {
    QMap<QString, QString> out;
    if (!json || !json->is_object()) return out;
    for (auto it = json->begin(); it != json->end(); ++it)
        if (it.value().is_string()) out.insert(QString::fromStdString(it.key()), textOf(it.value()));
    return out;
}

} // namespace

Json FakeNembrixService::savedState() const {
    Json people = Json::array();
    for (const FakeUser &user : users)
        people.push_back(Json{{"id", u8(user.id)}, {"email", u8(user.email)}, {"name", u8(user.name)},
                              {"password", u8(user.password)}, {"verified", user.verified},
                              {"two_factor", user.twoFactor}});
    Json taskMap = Json::object();
    for (auto it = tasks.begin(); it != tasks.end(); ++it) taskMap[u8(it.key())] = it.value();
    Json accountMap = Json::object();
    for (auto it = accounts_.begin(); it != accounts_.end(); ++it)
        accountMap[u8(it.key())] = Json{{"me", it->me},
                                        {"settings", it->settings},
                                        {"recipes", it->recipes},
                                        {"connections", it->connections},
                                        {"projects", it->projects},
                                        {"conversations", it->conversations},
                                        {"memories", it->memories}};
    return Json{{"counter", counter_},          {"users", people},
                {"first_user", u8(firstUserId_)}, {"accounts", accountMap},
                {"access_tokens", tokenMap(accessTokens_)}, {"refresh_tokens", tokenMap(refreshTokens_)},
                {"me", me},                     {"settings", settings},
                {"recipes", recipes},           {"projects", projects},
                {"conversations", conversations}, {"memories", memories},
                {"tasks", taskMap}};
}

void FakeNembrixService::restoreState(const Json &state) {
    if (!state.is_object()) return;
    if (const Json *n = toolkit::json::member(state, "counter"); n && n->is_number_integer())
        counter_ = std::max(counter_, n->get<qint64>());
    if (const Json *people = toolkit::json::member(state, "users"); people && people->is_array()) {
        users.clear();
        for (const Json &person : *people) {
            FakeUser user;
            user.id = textMember(person, "id");
            user.email = textMember(person, "email");
            user.name = textMember(person, "name");
            user.password = textMember(person, "password");
            user.verified = person.value("verified", true) == true;
            user.twoFactor = person.value("two_factor", false) == true;
            users.append(user);
        }
    }
    accessTokens_ = tokenMapOf(toolkit::json::member(state, "access_tokens"));
    refreshTokens_ = tokenMapOf(toolkit::json::member(state, "refresh_tokens"));
    for (auto [key, field] : {std::pair{"me", &me}, {"settings", &settings}, {"recipes", &recipes},
                              {"projects", &projects}, {"conversations", &conversations}, {"memories", &memories}})
        if (const Json *value = toolkit::json::member(state, key); value && !value->is_null()) *field = *value;
    if (const QString first = textMember(state, "first_user"); !first.isEmpty()) firstUserId_ = first;
    if (const Json *accountMap = toolkit::json::member(state, "accounts"); accountMap && accountMap->is_object()) {
        accounts_.clear();
        for (auto it = accountMap->begin(); it != accountMap->end(); ++it) {
            AccountRecords records = newAccount_;
            for (auto [key, field] : {std::pair{"me", &records.me}, {"settings", &records.settings},
                                      {"recipes", &records.recipes}, {"connections", &records.connections},
                                      {"projects", &records.projects}, {"conversations", &records.conversations},
                                      {"memories", &records.memories}})
                if (const Json *value = toolkit::json::member(it.value(), key); value && !value->is_null()) *field = *value;
            accounts_.insert(QString::fromStdString(it.key()), records);
        }
    }
    if (const Json *taskMap = toolkit::json::member(state, "tasks"); taskMap && taskMap->is_object()) {
        tasks.clear();
        for (auto it = taskMap->begin(); it != taskMap->end(); ++it) tasks.insert(QString::fromStdString(it.key()), it.value());
    }
}

void FakeNembrixService::completeRecipeRunLater(const QString &taskId, const QString &recipeName) {
    const std::chrono::milliseconds total = *recipeRunTime;
    // Halfway, the model step is seen working; at the end it is done and the answer is there.
    QTimer::singleShot(total / 2, this, [this, taskId] {
        auto it = tasks.find(taskId);
        if (it == tasks.end() || textMember(*it, "status") != QStringLiteral("running")) return;
        (*it)["steps"] = Json::array({Json{{"n", 1}, {"type", "model"}, {"status", "running"}}});
    });
    QTimer::singleShot(total, this, [this, taskId, recipeName, total] {
        auto it = tasks.find(taskId);
        if (it == tasks.end() || textMember(*it, "status") != QStringLiteral("running")) return;
        (*it)["steps"] = Json::array({Json{{"n", 1}, {"type", "model"}, {"status", "ok"}, {"ms", total.count()}}});
        const QString answer = QStringLiteral("%1 is done: three conversations this week, one project changed, "
                                              "and two memories added.").arg(recipeName);
        (*it)["message"] = Json{{"id", newId().toLongLong()}, {"role", "assistant"}, {"content", u8(answer)},
                                {"status", "running"}, {"created_at", u8(now())}};
        finishTask(taskId);
    });
}

void FakeNembrixService::handle(const TestHttpRequest &request, TestHttpResponder &responder) {
    auto call = std::make_shared<Call>(Call{request, responder});
    if (const auto parsed = toolkit::json::parse(request.body); parsed && parsed->is_object()) call->body = *parsed;

    const QByteArray underApi = request.path.startsWith("/api/") ? request.path.mid(4) : QByteArray();
    std::optional<FakeFailure> failure;
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (!it->method.isEmpty() && it->method != request.method) continue;
        const bool matches = it->path.endsWith('*') ? underApi.startsWith(it->path.chopped(1)) : underApi == it->path;
        if (!matches) continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        failure = *it;
        if (it->times > 0 && --it->times == 0) failures_.erase(it);
        break;
    }
    auto answer = [this, call, failure]() {
        if (failure && failure->dropConnection) {
            call->out.closeConnection();
        } else if (failure && failure->status > 0) {
            TestHttpHeaders headers = failure->headers;
            bool typed = false;
            for (const auto &h : headers) typed |= h.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
            if (!typed) headers.prepend(jsonType.first());
            const QByteArray body = failure->body.isEmpty()
                ? toolkit::json::dumpBytes(Json{{"error", {{"code", "fake_failure"}, {"message", "Scripted failure."}}}})
                : failure->body;
            call->out.respond(failure->status, headers, body);
        } else {
            if (failure) call->cutAfterEvents = failure->cutAfterEvents;
            route(*call);
        }
    };
    auto answerInTime = [this, failure, answer]() {
        if (failure && failure->delay.count() > 0) QTimer::singleShot(failure->delay, this, answer);
        else answer();
    };
    if (failure && failure->hold) held_.append(answerInTime);
    else answerInTime();
}

void FakeNembrixService::releaseHeld(int index) {
    if (index < 0 || index >= held_.size()) return;
    const std::function<void()> answer = held_.takeAt(index);
    answer();
}

void FakeNembrixService::route(Call &call) {
    const QByteArray &path = call.request.path;
    if (!path.startsWith("/api/")) {
        call.error(404, "not_found", "No such path.");
        return;
    }
    // Each segment decoded on its own, so an encoded "/" stays inside its identifier.
    QStringList rest;
    for (const QByteArray &segment : path.mid(5).split('/'))
        rest.append(QString::fromUtf8(QByteArray::fromPercentEncoding(segment)));
    if (rest.size() >= 2 && rest[0] == "nembrix" && rest[1] == "auth") {
        accounts(call, rest.mid(2));
    } else if (!rest.isEmpty() && rest[0] == "assistant") {
        assistant(call, rest.mid(1));
    } else {
        call.error(404, "not_found", "No such path.");
    }
}

void FakeNembrixService::accounts(Call &call, const QStringList &rest) {
    const QString name = rest.join('/');
    if (name == "config" && call.is("GET")) {
        call.outcome(200, "ok",
                     Json{{"product", {{"name", "Loomdesk"}}},
                          {"registration", "open"},
                          {"providers", {{"google", {{"enabled", true}, {"server_client_id", "fake-google-client"}}},
                                         {"apple", {{"enabled", true}}}}},
                          {"terms_url", "https://example.invalid/terms"},
                          {"privacy_url", "https://example.invalid/privacy"},
                          {"password_min_length", 8}});
        return;
    }
    if (!call.is("POST")) {
        call.outcome(405, "method_not_allowed");
        return;
    }
    const QString bearerUser = accessTokens_.value(call.bearer());
    auto signedIn = [&](FakeUser &user) {
        if (!user.verified) {
            const QString token = QStringLiteral("verify-%1").arg(newId());
            challenges_.insert(token, user.id);
            call.outcome(200, "verify_email",
                         Json{{"email", u8(user.email)}, {"verification", "code"}, {"verify_token", u8(token)},
                              {"expires_in", 900}});
        } else if (user.termsPending) {
            const QString token = QStringLiteral("continue-%1").arg(newId());
            challenges_.insert(token, user.id);
            call.outcome(200, "terms_required",
                         Json{{"continue_token", u8(token)}, {"product", "Loomdesk"},
                              {"terms_url", "https://example.invalid/terms"}});
        } else {
            call.outcome(200, "ok", signedData(user));
        }
    };
    auto weak = [&](const QString &password) {
        if (password.size() >= 8) return false;
        call.outcome(422, "weak_password", Json::object(), Json{{"password", {"The password is too short."}}});
        return true;
    };

    if (name == "login") {
        FakeUser *user = userByEmail(call.str("email"));
        if (!user || user->password.isEmpty() || user->password != textMember(call.body, "password")) {
            call.outcome(401, "invalid_credentials", Json::object(), Json::object(), "Wrong e-mail or password.");
        } else if (user->twoFactor && user->verified) {
            const QString token = QStringLiteral("challenge-%1").arg(newId());
            challenges_.insert(token, user->id);
            call.outcome(200, "two_factor_required",
                         Json{{"challenge_token", u8(token)}, {"channels", {"totp"}}, {"can_resend", false}});
        } else {
            signedIn(*user);
        }
    } else if (name == "register") {
        const QString email = call.str("email");
        if (userByEmail(email)) {
            call.outcome(422, "exists", Json::object(), Json{{"email", {"This e-mail is already registered."}}});
        } else if (!weak(textMember(call.body, "password"))) {
            if (!flag(call.body, "accept_terms")) {
                call.outcome(422, "", Json::object(), Json{{"accept_terms", {"The terms must be accepted."}}});
                return;
            }
            FakeUser &user = addUser(email, textMember(call.body, "password"), call.str("name"));
            user.verified = false;
            signedIn(user);
        }
    } else if (name == "two-factor" || name == "verify-email/code" || name == "verify-email/send"
               || name == "accept-terms") {
        const QString token = name == "two-factor" ? call.str("challenge_token")
                            : name == "accept-terms" ? call.str("continue_token")
                                                     : call.str("verify_token");
        FakeUser *user = userById(challenges_.value(token));
        if (!user) {
            call.outcome(410, "expired", Json::object(), Json::object(), "This step has expired.");
        } else if (name == "verify-email/send" || (name == "two-factor" && flag(call.body, "resend"))) {
            call.outcome(200, "sent");
        } else if (name == "accept-terms") {
            challenges_.remove(token);
            user->termsPending = false;
            termsRequired = false;
            call.outcome(200, "ok", signedData(*user));
        } else if (name == "verify-email/code" && user->verified) {
            call.outcome(200, "already_verified");
        } else if (call.str("code") == code || (name == "two-factor" && call.str("recovery_code") == "recovery")) {
            challenges_.remove(token);
            user->verified = true;
            if (name == "verify-email/code") signedIn(*user);
            else call.outcome(200, "ok", signedData(*user));
        } else {
            call.outcome(422, "invalid_code", Json{{"attempts_left", 2}}, Json::object(), "Wrong code.");
        }
    } else if (name == "forgot" || name == "resend-verification") {
        if (name == "forgot" && userByEmail(call.str("email")))
            resetTokens.insert(QStringLiteral("reset-%1").arg(newId()), call.str("email"));
        call.outcome(200, "sent");
    } else if (name == "reset") {
        const QString email = resetTokens.value(call.str("token"));
        FakeUser *user = email.isEmpty() ? nullptr : userByEmail(email);
        if (!user || email.compare(call.str("email"), Qt::CaseInsensitive) != 0) {
            call.outcome(410, "token_invalid");
        } else if (!weak(textMember(call.body, "password"))) {
            resetTokens.remove(call.str("token"));
            user->password = textMember(call.body, "password");
            call.outcome(200, "ok", signedData(*user));
        }
    } else if (name == "password" || name == "set-password-link" || name == "delete-account") {
        FakeUser *user = userById(bearerUser);
        if (!user) {
            call.outcome(401, "unauthenticated");
            return;
        }
        const QString password = textMember(call.body, "password");
        const QString current = textMember(call.body, "current_password");
        if (name == "set-password-link") {
            call.outcome(200, "sent");
        } else if (name == "password") {
            if (!user->password.isEmpty() && current != user->password) {
                call.outcome(422, "", Json::object(), Json{{"current_password", {"The password is wrong."}}});
            } else if (!weak(password)) {
                user->password = password;
                call.outcome(200, "ok");
            }
        } else if (password.isEmpty()) {
            call.outcome(200, "sent"); // a confirmation link goes out by mail
        } else if (password != user->password) {
            call.outcome(422, "", Json::object(), Json{{"password", {"The password is wrong."}}});
        } else {
            const QString id = user->id;
            users.removeIf([&](const FakeUser &u) { return u.id == id; });
            accessTokens_.removeIf([&](auto it) { return it.value() == id; });
            call.outcome(200, "ok");
        }
    } else if (name == "social/nonce") {
        const QString nonce = QStringLiteral("nonce-%1").arg(newId());
        challenges_.insert(nonce, QStringLiteral("nonce"));
        call.outcome(200, "ok", Json{{"nonce", u8(nonce)}});
    } else if (name == "social/google" || name == "social/apple") {
        const QString nonce = name == "social/google" ? call.str("nonce") : call.str("raw_nonce");
        const QString idToken = name == "social/google" ? call.str("id_token") : call.str("identity_token");
        if (challenges_.take(nonce) != QStringLiteral("nonce") || idToken.isEmpty()) {
            call.outcome(422, "invalid", Json::object(), Json::object(), "The sign-in could not be verified.");
            return;
        }
        // The fake takes the identity token as the e-mail address it vouches for.
        FakeUser *user = userByEmail(idToken);
        if (!user) user = &addUser(idToken, QString(), call.str("name"));
        signedIn(*user);
    } else if (name == "refresh") {
        const QString token = textMember(call.body, "refresh_token");
        FakeUser *user = userById(refreshTokens_.take(token));
        if (!user) call.outcome(401, "token_invalid");
        else call.outcome(200, "ok", signedData(*user));
    } else if (name == "logout") {
        refreshTokens_.remove(textMember(call.body, "refresh_token"));
        accessTokens_.remove(call.bearer());
        call.outcome(200, "ok");
    } else {
        call.outcome(404, "not_found");
    }
}

void FakeNembrixService::devicesChannel(Call &call, const QStringList &rest) {
    // Device calls are made with the device's own token.
    const QString id = rest.value(1);
    QString deviceId = id;
    FakeDeviceCall *deviceCall = nullptr;
    if (rest[0] == "device-calls") {
        for (FakeDeviceCall &c : deviceCalls)
            if (c.id == id) deviceCall = &c;
        if (!deviceCall) {
            call.error(404, "not_found", "No such device call.");
            return;
        }
        deviceId = deviceCall->deviceId;
    }
    if (!deviceTokens.contains(deviceId) || deviceTokens.value(deviceId) != call.bearer()) {
        call.error(401, "unauthenticated", "Unknown device token.");
        return;
    }
    const QString what = rest.value(2);
    if (rest[0] == "devices" && what == "servers" && call.is("PUT")) {
        deviceServers.insert(deviceId, call.body.value("servers", Json::array()));
        call.data(Json{{"ok", true}});
    } else if (rest[0] == "devices" && what == "calls" && call.is("GET")) {
        Json list = Json::array();
        for (const FakeDeviceCall &c : deviceCalls)
            if (c.deviceId == deviceId && !c.claimed) list.push_back(c.record);
        call.data(Json{{"calls", list}});
    } else if (rest[0] == "devices" && what == "heartbeat" && call.is("POST")) {
        heartbeats[deviceId] += 1;
        call.data(Json{{"ok", true}});
    } else if (deviceCall && what == "claim" && call.is("POST")) {
        if (deviceCall->claimed) {
            call.error(409, "already_claimed", "The call was claimed already.");
            return;
        }
        deviceCall->claimed = true;
        call.data(Json{{"ok", true}});
    } else if (deviceCall && what == "result" && call.is("POST")) {
        if (textMember(call.body, "nonce") != textMember(deviceCall->record, "nonce")) {
            call.error(422, "invalid_nonce", "The nonce does not match.");
            return;
        }
        deviceCall->result = call.body;
        call.data(Json{{"ok", true}});
    } else {
        call.error(404, "not_found", "No such path.");
    }
}

void FakeNembrixService::assistant(Call &call, const QStringList &rest) {
    const int n = rest.size();
    const QString r0 = rest.value(0), r2 = rest.value(2), r3 = rest.value(3);
    if ((r0 == "devices" && n == 3) || r0 == "device-calls") {
        devicesChannel(call, rest);
        return;
    }
    if (!accessTokens_.contains(call.bearer())) {
        call.error(401, "unauthenticated", "Sign in again.");
        return;
    }
    const ServingAccount serving(*this, accessTokens_.value(call.bearer()));
    if (termsRequired) {
        const QString token = QStringLiteral("continue-%1").arg(newId());
        challenges_.insert(token, accessTokens_.value(call.bearer()));
        call.error(409, "terms_required", "New terms must be accepted.",
                   Json{{"continue_token", u8(token)}, {"terms_url", "https://example.invalid/terms"},
                        {"terms_version", "2"}});
        return;
    }
    const QString id = rest.value(1);
    const bool get = call.is("GET"), post = call.is("POST"), patch = call.is("PATCH"), del = call.is("DELETE");
    auto notFound = [&]() { call.error(404, "not_found", "Not found."); };
    auto uploadedFile = [&](const char *field) -> std::optional<MultipartFormPart> {
        const auto parts = parseMultipartForm(call.request.header("Content-Type").value_or(QByteArray()), call.request.body);
        if (parts)
            for (const MultipartFormPart &part : *parts)
                if (part.name == field && part.fileName) return part;
        call.error(422, "validation", "A file is required.", Json{{"errors", {{field, {"A file is required."}}}}});
        return std::nullopt;
    };
    auto summary = [](const Json &conversation) {
        Json out = conversation;
        out.erase("messages");
        return out;
    };

    if (r0 == "me" && n == 1 && get) {
        call.data(me);
    } else if (r0 == "projects") {
        if (n == 1 && get) {
            call.data(Json{{"items", projects}});
        } else if (n == 1 && post) {
            Json project{{"id", newId().toLongLong()}, {"name", u8(call.str("name"))}, {"instructions", ""},
                         {"conversation_count", 0}, {"files", Json::array()}, {"updated_at", u8(now())}};
            projects.push_back(project);
            call.data(project, 201);
        } else if (Json *project = byId(projects, id); !project) {
            notFound();
        } else if (n == 2 && get) {
            call.data(*project);
        } else if (n == 2 && patch) {
            for (const char *key : {"name", "instructions"})
                if (call.body.contains(key)) (*project)[key] = call.body[key];
            (*project)["updated_at"] = u8(now());
            call.data(*project);
        } else if (n == 2 && del) {
            removeById(projects, id);
            // Its conversations stay, outside any project.
            for (Json &conversation : conversations)
                if (textOf(conversation.value("project_id", Json())) == id) conversation["project_id"] = nullptr;
            call.data(nullptr);
        } else if (n == 3 && r2 == "files" && post) {
            if (const auto part = uploadedFile("file")) {
                const QString fileId = newId();
                Json file{{"id", fileId.toLongLong()}, {"name", part->fileName->toStdString()},
                          {"size", part->data.size()}, {"truncated", false}};
                (*project)["files"].push_back(file);
                uploads.insert(fileId, qMakePair(*part->fileName, part->data));
                call.data(file, 201);
            }
        } else if (n == 4 && r2 == "files" && del) {
            if (removeById((*project)["files"], r3)) call.data(nullptr);
            else notFound();
        } else {
            notFound();
        }
    } else if (r0 == "conversations") {
        if (n == 1 && get) {
            const bool archived = call.request.queryValue("archived") == QStringLiteral("1");
            const std::optional<QString> project = call.request.queryValue("project_id");
            const int start = call.request.queryValue("cursor").value_or("0").toInt();
            constexpr int pageSize = 20;
            Json items = Json::array();
            int seen = 0;
            for (auto it = conversations.rbegin(); it != conversations.rend(); ++it) { // newest first
                if (flag(*it, "archived") != archived) continue;
                if (project && textOf(it->value("project_id", Json())) != *project) continue;
                if (seen++ < start) continue;
                if (int(items.size()) == pageSize) break;
                items.push_back(summary(*it));
            }
            const bool more = seen > start + pageSize;
            call.data(Json{{"items", items},
                           {"next_cursor", more ? Json(u8(QString::number(start + pageSize))) : Json()}});
        } else if (n == 1 && post) {
            Json conversation{{"id", newId().toLongLong()}, {"title", ""}, {"pinned", false}, {"archived", false},
                              {"project_id", call.body.value("project_id", Json())},
                              {"last_message_at", u8(now())}, {"messages", Json::array()}};
            conversations.push_back(conversation);
            call.data(Json{{"id", conversation["id"]}}, 201);
        } else if (Json *conversation = byId(conversations, id); !conversation) {
            notFound();
        } else if (n == 2 && get) {
            call.data(*conversation);
        } else if (n == 2 && patch) {
            for (const char *key : {"title", "pinned", "archived", "project_id"})
                if (call.body.contains(key)) (*conversation)[key] = call.body[key];
            call.data(summary(*conversation));
        } else if (n == 2 && del) {
            removeById(conversations, id);
            call.data(nullptr);
        } else if (n == 3 && r2 == "fork" && post) {
            Json copy = *conversation;
            copy["id"] = newId().toLongLong();
            Json kept = Json::array();
            bool found = false;
            for (const Json &message : (*conversation)["messages"]) {
                kept.push_back(message);
                if (idOf(message) == call.str("message_id")) {
                    found = true;
                    break;
                }
            }
            if (!found) {
                call.error(422, "validation", "No such message.");
                return;
            }
            copy["messages"] = kept;
            conversations.push_back(copy);
            call.data(Json{{"id", copy["id"]}}, 201);
        } else if (n == 3 && r2 == "undo" && post) {
            Json &messages = (*conversation)["messages"];
            int lastUser = -1;
            for (int i = 0; i < int(messages.size()); ++i)
                if (roleOf(messages[i]) == "user") lastUser = i;
            if (lastUser < 0) {
                call.error(409, "nothing_to_undo", "There is nothing to undo.");
                return;
            }
            const Json undone{{"content", messages[lastUser]["content"]}, {"attachment_ids", Json::array()}};
            messages.erase(messages.begin() + lastUser, messages.end());
            call.data(undone);
        } else if (n == 3 && r2 == "attachments" && post) {
            if (const auto part = uploadedFile("file")) uploadAttachment(call, *part);
        } else if (n == 3 && r2 == "messages" && post) {
            const QString content = textMember(call.body, "content");
            Json user{{"id", newId().toLongLong()}, {"role", "user"}, {"content", u8(content)},
                      {"status", "complete"}, {"created_at", u8(now())}};
            (*conversation)["messages"].push_back(user);
            if (call.body.contains("model")) (*conversation)["model"] = call.body["model"];
            streamTurn(call, *conversation, content);
        } else if (n == 5 && r2 == "messages" && rest[4] == "edit" && post) {
            Json &messages = (*conversation)["messages"];
            for (int i = 0; i < int(messages.size()); ++i) {
                if (idOf(messages[i]) != r3 || roleOf(messages[i]) != "user") continue;
                messages[i]["content"] = call.body.value("content", Json(""));
                messages.erase(messages.begin() + i + 1, messages.end());
                streamTurn(call, *conversation, textMember(call.body, "content"));
                return;
            }
            notFound();
        } else {
            notFound();
        }
    } else if (r0 == "messages" && n == 3 && (r2 == "regenerate" || r2 == "stronger") && post) {
        for (Json &conversation : conversations) {
            Json &messages = conversation["messages"];
            for (int i = 0; i < int(messages.size()); ++i) {
                if (idOf(messages[i]) != id) continue;
                if (roleOf(messages[i]) != "assistant") break;
                QString question;
                for (int j = i - 1; j >= 0 && question.isEmpty(); --j)
                    if (roleOf(messages[j]) == "user") question = textMember(messages[j], "content");
                messages.erase(messages.begin() + i, messages.end());
                streamTurn(call, conversation, question);
                return;
            }
        }
        notFound();
    } else if (r0 == "tasks" && n == 2 && get) {
        if (tasks.contains(id)) call.data(tasks.value(id));
        else notFound();
    } else if (r0 == "approvals" && n == 3 && post && (r2 == "approve" || r2 == "reject")) {
        for (auto it = tasks.begin(); it != tasks.end(); ++it) {
            const Json *approval = toolkit::json::member(*it, "approval");
            if (!approval || !approval->is_object() || idOf(*approval) != id) continue;
            decideApproval(it.key(), r2 == "approve");
            call.data(*it);
            return;
        }
        call.error(409, "approval_closed", "This approval is closed.");
    } else if (r0 == "recipes" && n == 1 && get) {
        call.data(recipes);
    } else if (r0 == "recipes" && n == 3 && r2 == "run" && post) {
        Json *recipe = byId(recipes, id);
        if (!recipe) {
            notFound();
            return;
        }
        const Json *runs = toolkit::json::member(*recipe, "runs");
        (*recipe)["runs"] = (runs && runs->is_number_integer() ? runs->get<qint64>() : 0) + 1;
        (*recipe)["last_run_at"] = u8(now());
        const QString taskId = newId();
        tasks.insert(taskId, Json{{"id", taskId.toLongLong()}, {"status", "running"}, {"steps", Json::array()}});
        call.data(tasks.value(taskId), 201);
        if (recipeRunTime) completeRecipeRunLater(taskId, textMember(*recipe, "name"));
    } else if (r0 == "models" && n == 1 && get) {
        const bool euOnly = settings.is_object() && settings.value("eu_only", false) == true;
        call.data(euOnly && !modelsEuOnly.is_null() ? modelsEuOnly : models);
    } else if (r0 == "connections" && n == 1 && get) {
        call.data(connections);
    } else if (r0 == "connections" && n == 2 && del) {
        Json *found = nullptr;
        for (Json &c : connections)
            if (textMember(c, "server") == id) found = &c;
        if (!found) {
            notFound();
            return;
        }
        (*found)["status"] = "revoked";
        call.data(nullptr);
    } else if (r0 == "memories") {
        if (n == 1 && get) {
            call.data(memories);
        } else if (n == 1 && post) {
            Json memory{{"id", newId().toLongLong()}, {"text", u8(textMember(call.body, "text"))}};
            memories.push_back(memory);
            call.data(memory, 201);
        } else if (Json *memory = byId(memories, id); !memory || n != 2) {
            notFound();
        } else if (patch) {
            (*memory)["text"] = u8(textMember(call.body, "text"));
            call.data(*memory);
        } else if (del) {
            removeById(memories, id);
            call.data(nullptr);
        } else {
            notFound();
        }
    } else if (r0 == "settings" && n == 1 && (get || patch)) {
        for (const char *key : {"eu_only", "content_learning", "memory"})
            if (patch && call.body.contains(key) && call.body[key].is_boolean()) settings[key] = call.body[key];
        call.data(settings);
    } else if (r0 == "transcriptions" && n == 1 && post) {
        if (uploadedFile("audio")) call.data(Json{{"text", u8(transcript)}});
    } else if (r0 == "files" && n == 2 && get) {
        if (files.contains(id))
            call.out.respond(200, {{"Content-Type", "application/octet-stream"}}, files.value(id));
        else notFound();
    } else if (r0 == "devices" && n == 1 && post) {
        const QString deviceId = QStringLiteral("dev-%1").arg(newId());
        const Json device{{"id", u8(deviceId)}, {"name", u8(textMember(call.body, "name"))},
                          {"platform", u8(textMember(call.body, "platform"))}};
        devices.push_back(device);
        deviceTokens.insert(deviceId, QStringLiteral("device-token-%1").arg(newId()));
        call.data(Json{{"token", u8(deviceTokens.value(deviceId))}, {"device", device}}, 201);
    } else if (r0 == "devices" && n == 2 && del) {
        if (!removeById(devices, id)) {
            notFound();
            return;
        }
        deviceTokens.remove(id);
        call.data(nullptr);
    } else {
        notFound();
    }
}

void FakeNembrixService::uploadAttachment(Call &call, const MultipartFormPart &part) {
    const QString fileName = QString::fromUtf8(part.fileName.value_or(QByteArray()));
    int status = 201;
    Json body;
    if (!failUploadsNamed.isEmpty() && fileName.contains(failUploadsNamed, Qt::CaseInsensitive)) {
        status = 422;
        body = Json{{"error", {{"code", "upload_failed"}, {"message", "This picture could not be stored."}}}};
    } else {
        const QString attachmentId = newId();
        uploads.insert(attachmentId, {fileName, part.data});
        body = Json{{"data", {{"id", u8(attachmentId)}}}};
    }
    TestHttpResponder out = call.out;
    const QByteArray bytes = toolkit::json::dumpBytes(body);
    if (uploadDelay.count() <= 0) out.respond(status, jsonType, bytes);
    else QTimer::singleShot(uploadDelay, this, [out, status, bytes]() mutable { out.respond(status, jsonType, bytes); });
}

void FakeNembrixService::decideApproval(const QString &taskId, bool approve) {
    auto it = tasks.find(taskId);
    if (it == tasks.end()) return;
    Json &task = *it;
    const StepStatus decided = approve ? StepStatus::ok : StepStatus::error;
    if (task.contains("steps") && task["steps"].is_array())
        for (Json &step : task["steps"])
            if (textMember(step, "status") == "pending") step["status"] = u8(toWire(decided));
    if (approve) {
        finishTask(taskId, QStringLiteral("succeeded"));
        // The conversation holds the task's answer from now on.
        const Json *answer = toolkit::json::member(*it, "message");
        if (answer && answer->is_object())
            for (Json &conversation : conversations)
                for (Json &message : conversation["messages"])
                    if (textMember(message, "task_id") == taskId) message = *answer;
        return;
    }
    task["status"] = "cancelled";
    task["approval"] = nullptr;
    task.erase("message"); // nothing was done, so there is no answer
    for (Json &conversation : conversations)
        for (Json &message : conversation["messages"])
            if (textMember(message, "task_id") == taskId) message["status"] = "error";
}

void FakeNembrixService::streamTurn(Call &call, Json &conversation, const QString &userText) {
    FakeTurn turn = nextTurn_.value_or(FakeTurn{});
    std::optional<FakeTurn> chosen = nextTurn_ || !turnForText ? std::nullopt : turnForText(userText);
    if (chosen) turn = *chosen;
    else if (!nextTurn_ && !cycledTurns.isEmpty()) turn = cycledTurns[cycledTurnIndex_++ % cycledTurns.size()];
    nextTurn_.reset();
    QStringList tokens = turn.tokens;
    if (tokens.isEmpty()) {
        // "Echo: a b" goes out as "Echo:", " a", " b".
        const QStringList words = (QStringLiteral("Echo: ") + userText).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (int i = 0; i < words.size(); ++i) tokens.append(i == 0 ? words[i] : QStringLiteral(" ") + words[i]);
    }
    const QString taskId = newId();
    const qint64 messageId = turn.messageId ? *turn.messageId : newId().toLongLong();
    const QString answer = tokens.join(QString());
    const Json receipt{{"steps", 1}, {"tier", "standard"}, {"amount_eur", 0.01}, {"free", false}};

    auto events = std::make_shared<QList<QByteArray>>();
    events->append(sseEvent("task", Json{{"task_id", u8(taskId)}, {"message_id", messageId}}));
    for (const QString &token : tokens) events->append(sseEvent("delta", Json{{"text", u8(token)}}));

    Json message{{"id", messageId}, {"role", "assistant"}, {"content", u8(answer)}, {"status", "complete"},
                 {"task_id", u8(taskId)}, {"can_retry_stronger", true}, {"created_at", u8(now())}};
    QString taskStatus = QStringLiteral("succeeded");
    Json steps = Json::array();
    Json approval;
    if (turn.approvalOf) {
        // The answer waits for the tool call's approval; the task carries the answer to come.
        const QString server = turn.approvalOf->section(QLatin1Char('/'), 0, 0);
        const QString tool = turn.approvalOf->section(QLatin1Char('/'), 1);
        message["status"] = "pending";
        taskStatus = QStringLiteral("awaiting_approval");
        steps = Json::array({Json{{"n", 1}, {"type", "model"}, {"status", "ok"}, {"ms", 900}},
                             Json{{"n", 2}, {"type", "tool"}, {"server", u8(server)}, {"tool", u8(tool)},
                                  {"status", "pending"}}});
        approval = Json{{"id", newId().toLongLong()}, {"server", u8(server)}, {"tool", u8(tool)}, {"risk", "write"},
                        {"arguments", turn.approvalArguments},
                        {"expires_at", u8(QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODate))}};
        events->append(sseEvent("pending", Json{{"task_id", u8(taskId)}}));
    } else if (turn.continueAsTask) {
        message["status"] = "pending";
        taskStatus = QStringLiteral("running");
        events->append(sseEvent("pending", Json{{"task_id", u8(taskId)}}));
    } else if (turn.errorCode) {
        message["status"] = "error";
        taskStatus = QStringLiteral("failed");
        events->append(sseEvent("error", Json{{"code", u8(*turn.errorCode)}, {"message", "The answer failed."}}));
    } else {
        message["receipt"] = receipt;
        events->append(sseEvent("receipt", receipt));
        events->append(sseEvent("message", Json{{"message", message}}));
        events->append(sseEvent("done", Json::object()));
    }
    Json task{{"id", taskId.toLongLong()}, {"status", u8(taskStatus)}, {"steps", steps}, {"message", message}};
    if (!approval.is_null()) {
        task["approval"] = approval;
        task["message"]["content"] = u8(turn.approvedAnswer);
    }
    tasks.insert(taskId, task);
    conversation["messages"].push_back(message);
    conversation["last_message_at"] = u8(now());
    if (textMember(conversation, "title").isEmpty()) conversation["title"] = u8(userText.left(40));

    std::function<void()> atEnd;
    if (turn.failAfterEvents >= 0) {
        while (events->size() > turn.failAfterEvents) events->removeLast();
        TestHttpResponder out = call.out;
        atEnd = [this, out]() mutable {
            held_.append([out]() mutable {
                if (out.clientClosed()) return;
                out.writeChunk("event: delta\ndata: \xff\xfe\n\n");
                out.finish();
            });
        };
    }
    call.out.writeHead(200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}});
    const QPointer<QObject> context(this);
    const int pause = turn.pauseAfterEvents;
    if (pause >= 0 && pause < events->size()) {
        auto later = std::make_shared<const QList<QByteArray>>(events->mid(pause));
        events->resize(pause);
        const int cut = call.cutAfterEvents >= 0 ? qMax(0, call.cutAfterEvents - pause) : -1;
        const std::chrono::milliseconds delay = turn.tokenDelay;
        TestHttpResponder out = call.out;
        atEnd = [this, context, out, later, cut, delay, atEnd]() {
            held_.append([context, out, later, cut, delay, atEnd]() {
                playEvents(context, out, later, 0, cut, delay, atEnd);
            });
        };
    }
    playEvents(context, call.out, events, 0, call.cutAfterEvents, turn.tokenDelay, atEnd);
}

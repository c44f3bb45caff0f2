#include "nembrix_auth/api/nembrix_auth_api.h"

#include "toolkit/durations.h"

#include <QSet>

#include <algorithm>

#include <limits>

namespace {

using R = NembrixAuthFailureReason;
using toolkit::json::member;
using toolkit::json::trimmedString;

std::optional<long long> wholeNumber(const Json *value) {
    if (!value || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto n = value->get<unsigned long long>();
        if (n > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(n);
    }
    return value->get<long long>();
}

std::optional<std::chrono::seconds> positiveSeconds(const Json *value) {
    const auto n = wholeNumber(value);
    if (!n || *n <= 0) return std::nullopt;
    return std::chrono::seconds(*n);
}

QString withoutWhiteSpace(const QString &code) {
    QString out;
    out.reserve(code.size());
    for (const QChar c : code)
        if (!c.isSpace()) out.append(c);
    return out;
}

QStringList strings(const Json *value) {
    QStringList out;
    if (!value || !value->is_array()) return out;
    for (const Json &element : *value)
        if (!element.is_null()) out.append(toolkit::json::textOf(element));
    return out;
}

NembrixFieldErrors errorsOf(const Json *body) {
    NembrixFieldErrors out;
    const Json *errors = body ? member(*body, "errors") : nullptr;
    if (!errors || !errors->is_object()) return out;
    for (const auto &item : errors->items()) {
        const Json &value = item.value();
        QStringList list;
        if (value.is_array()) {
            for (const Json &element : value) list.append(toolkit::json::textOf(element));
        } else if (!value.is_null()) {
            list.append(toolkit::json::textOf(value));
        }
        out.insert(QString::fromStdString(item.key()), list);
    }
    return out;
}

std::optional<R> failureWord(const QString &status) {
    static const QList<QPair<const char *, R>> words{
        {"invalid_credentials", R::invalidCredentials},
        {"invalid", R::invalidCredentials},
        {"throttled", R::throttled},
        {"inactive", R::inactive},
        {"unverified", R::unverified},
        {"link_required", R::linkRequired},
        {"link_conflict", R::linkConflict},
        {"exists", R::exists},
        {"weak_password", R::weakPassword},
        {"invite_only", R::inviteOnly},
        {"expired", R::expired},
        {"token_invalid", R::expired},
        {"code_expired", R::codeExpired},
        {"invalid_code", R::invalidCode},
        {"unavailable", R::unavailable},
        {"reset_other_app", R::resetOtherApp},
    };
    for (const auto &[word, reason] : words)
        if (status == QLatin1String(word)) return reason;
    return std::nullopt;
}

// Calls whose body carries the installation's identifier, and those that ask for verification by code.
bool sendsDeviceId(const QString &path) {
    static const QSet<QString> paths{QStringLiteral("login"), QStringLiteral("register"), QStringLiteral("social/nonce"),
                                     QStringLiteral("social/google"), QStringLiteral("social/apple")};
    return paths.contains(path);
}

bool asksForCode(const QString &path) {
    static const QSet<QString> paths{QStringLiteral("login"), QStringLiteral("register"), QStringLiteral("two-factor"),
                                     QStringLiteral("accept-terms"), QStringLiteral("social/google"),
                                     QStringLiteral("social/apple")};
    return paths.contains(path);
}

} // namespace

NembrixAuthApi::NembrixAuthApi(NembrixApiClient &client, QString deviceName,
                               std::shared_ptr<NembrixInstallId> installId, QString base)
    : client_(&client), deviceName_(std::move(deviceName)), installId_(std::move(installId)), base_(std::move(base)) {}

QString NembrixAuthApi::join(const QString &siteUrl, const QString &authPath) {
    QString site = siteUrl;
    if (site.endsWith(QLatin1Char('/'))) site.chop(1);
    QString path = authPath;
    while (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path.isEmpty() ? site : site + QLatin1Char('/') + path;
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthApi::call(QString path, Json body, bool auth) {
    // Copied first: the calls may outlive this object.
    NembrixApiClient *client = client_;
    const QString address = url(path);
    const auto installId = installId_;
    Json sent = Json::object();
    for (const auto &item : body.items()) sent[item.key()] = item.value();
    if (sendsDeviceId(path) && installId) {
        const QString id = co_await installId->get();
        sent["device_id"] = id.toStdString();
    }
    if (asksForCode(path)) sent["verification"] = "code";
    try {
        const NembrixDecoded reply = co_await client->post(address, sent, auth);
        co_return outcomeOf(reply, nullptr);
    } catch (const NembrixApiException &e) {
        co_return outcomeOf(e.body, &e);
    }
}

NembrixAuthOutcome NembrixAuthApi::outcomeOf(const NembrixDecoded &reply, const NembrixApiException *exception) {
    static const Json emptyMap = Json::object();
    const Json *replyJson = std::get_if<Json>(&reply);
    const Json *body = replyJson && replyJson->is_object() ? replyJson : nullptr;
    const Json *dataMember = body ? member(*body, "data") : nullptr;
    const Json &data = dataMember && dataMember->is_object() ? *dataMember : emptyMap;

    std::optional<QString> status = body ? trimmedString(member(*body, "status")) : std::nullopt;
    if (!status && exception) status = exception->code;
    std::optional<QString> message = body ? trimmedString(member(*body, "message")) : std::nullopt;
    if (!message && exception) message = exception->message;

    const auto cause = [exception]() { return exception ? std::make_exception_ptr(*exception) : std::exception_ptr(); };

    if (exception && exception->failure != NembrixApiFailure::http) {
        NembrixAuthFailure failure;
        failure.reason = exception->failure == NembrixApiFailure::offline   ? R::offline
                         : exception->failure == NembrixApiFailure::timeout ? R::timeout
                                                                            : R::server;
        failure.cause = cause();
        return failure;
    }

    const auto fail = [&](R reason) {
        NembrixAuthFailure failure;
        failure.status = status;
        failure.message = message;
        failure.reason = reason;
        const Json *retry = member(data, "retry_after");
        if ((!retry || retry->is_null()) && body) retry = member(*body, "retry_after");
        if (const auto seconds = wholeNumber(retry)) {
            failure.retryAfter = toolkit::saturatedMillis(std::chrono::seconds(*seconds));
        } else if (retry && retry->is_string()) {
            bool ok = false;
            const qlonglong parsed = QString::fromStdString(retry->get<std::string>()).toLongLong(&ok);
            if (ok) failure.retryAfter = toolkit::saturatedMillis(std::chrono::seconds(parsed));
        }
        if (!failure.retryAfter && exception && exception->retryAfter)
            failure.retryAfter = toolkit::saturatedMillis(*exception->retryAfter);
        failure.fieldErrors = exception ? exception->errors : errorsOf(body);
        if (exception) failure.httpStatus = exception->status;
        if (const auto left = wholeNumber(member(data, "attempts_left"))) failure.attemptsLeft = static_cast<int>(std::clamp<long long>(*left, 0, std::numeric_limits<int>::max()));
        failure.cause = cause();
        return failure;
    };

    const QString word = status.value_or(QString());
    if (word == QLatin1String("terms_required")) {
        const auto continueToken = trimmedString(member(data, "continue_token"));
        if (!continueToken) return fail(R::server);
        NembrixAuthTermsRequired terms;
        terms.status = status;
        terms.message = message;
        terms.continueToken = *continueToken;
        const Json *product = member(data, "product");
        terms.productName = trimmedString(product);
        if (!terms.productName && product && product->is_object()) terms.productName = trimmedString(member(*product, "name"));
        const Json *others = member(data, "other_products");
        if (!others || others->is_null()) others = member(data, "products");
        if (others && others->is_array()) {
            for (const Json &element : *others) {
                auto name = trimmedString(&element);
                if (!name && element.is_object()) name = trimmedString(member(element, "name"));
                if (name) terms.otherProducts.append(*name);
            }
        }
        terms.termsUrl = trimmedString(member(data, "terms_url"));
        terms.privacyUrl = trimmedString(member(data, "privacy_url"));
        return terms;
    }
    if (word == QLatin1String("two_factor_required")) {
        auto challenge = trimmedString(member(data, "challenge_token"));
        if (!challenge) challenge = trimmedString(member(data, "challenge"));
        if (!challenge) return fail(R::server);
        NembrixAuthTwoFactorRequired step;
        step.status = status;
        step.message = message;
        step.challengeToken = *challenge;
        step.channels = strings(member(data, "channels"));
        if (step.channels.isEmpty()) step.channels = QStringList{QStringLiteral("totp")};
        step.destination = trimmedString(member(data, "destination"));
        if (const Json *canResend = member(data, "can_resend"); canResend && canResend->is_boolean())
            step.serverCanResend = canResend->get<bool>();
        return step;
    }
    if (word == QLatin1String("verify_email")) {
        NembrixAuthVerifyEmail step;
        step.status = status;
        step.message = message;
        step.email = trimmedString(member(data, "email"));
        step.verification = trimmedString(member(data, "verification")) == QLatin1String("code") ? QStringLiteral("code")
                                                                                        : QStringLiteral("link");
        step.verifyToken = trimmedString(member(data, "verify_token"));
        step.expiresIn = positiveSeconds(member(data, "expires_in"));
        return step;
    }
    if (word == QLatin1String("code_unsupported")) {
        NembrixAuthVerifyEmail step;
        step.status = status;
        step.message = message;
        step.email = trimmedString(member(data, "email"));
        step.verification = QStringLiteral("link");
        return step;
    }
    if (word == QLatin1String("passwordless")) {
        NembrixAuthPasswordless step;
        step.status = status;
        step.message = message;
        step.email = trimmedString(member(data, "email"));
        return step;
    }
    if (const auto reason = failureWord(word)) return fail(*reason);

    if (!exception) {
        const QString shown = status.value_or(QStringLiteral("ok"));
        if (const auto token = trimmedString(member(data, "token"))) {
            NembrixAuthSigned signedIn;
            signedIn.status = shown;
            signedIn.message = message;
            signedIn.accessToken = *token;
            signedIn.expiresIn = positiveSeconds(member(data, "expires_in"));
            signedIn.refreshToken = trimmedString(member(data, "refresh_token"));
            if (const Json *user = member(data, "user"); user && user->is_object()) signedIn.user = *user;
            return signedIn;
        }
        NembrixAuthDone done;
        done.status = shown;
        done.message = message;
        done.data = data;
        return done;
    }

    const std::optional<int> http = exception->status;
    if (http == 422 && !exception->errors.isEmpty()) return fail(R::validation);
    if (http == 401) return fail(R::invalidCredentials);
    if (http == 410) return fail(R::expired);
    if (http == 426) return fail(R::upgradeRequired);
    if (http == 429) return fail(R::throttled);
    if (http == 503) return fail(R::unavailable);
    if (http && *http >= 500) return fail(R::server);
    return fail(R::unknown);
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthApi::login(QString email, QString password) {
    Json body = Json::object();
    body["email"] = email.trimmed().toStdString();
    body["password"] = password.toStdString();
    body["device_name"] = deviceName_.toStdString();
    return call(QStringLiteral("login"), std::move(body));
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthApi::registerAccount(bool acceptTerms, QString email, QString name,
                                                                QString password) {
    Json body = Json::object();
    body["name"] = name.trimmed().toStdString();
    body["email"] = email.trimmed().toStdString();
    body["password"] = password.toStdString();
    body["password_confirmation"] = password.toStdString();
    body["accept_terms"] = acceptTerms;
    body["device_name"] = deviceName_.toStdString();
    return call(QStringLiteral("register"), std::move(body));
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthApi::twoFactor(QString challengeToken, std::optional<QString> code,
                                                          std::optional<QString> recoveryCode, bool resend) {
    Json body = Json::object();
    body["challenge_token"] = challengeToken.toStdString();
    if (code) body["code"] = withoutWhiteSpace(*code).toStdString();
    if (recoveryCode) body["recovery_code"] = recoveryCode->trimmed().toStdString();
    if (resend) body["resend"] = true;
    body["device_name"] = deviceName_.toStdString();
    return call(QStringLiteral("two-factor"), std::move(body));
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthApi::acceptTerms(QString continueToken) {
    Json body = Json::object();
    body["continue_token"] = continueToken.toStdString();
    body["device_name"] = deviceName_.toStdString();
    return call(QStringLiteral("accept-terms"), std::move(body));
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthApi::forgot(QString email) {
    Json body = Json::object();
    body["email"] = email.trimmed().toStdString();
    return call(QStringLiteral("forgot"), std::move(body));
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthApi::reset(QString email, QString password, QString token) {
    Json body = Json::object();
    body["token"] = token.toStdString();
    body["email"] = email.trimmed().toStdString();
    body["password"] = password.toStdString();
    body["password_confirmation"] = password.toStdString();
    body["device_name"] = deviceName_.toStdString();
    return call(QStringLiteral("reset"), std::move(body));
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthApi::setPassword(std::optional<QString> currentPassword, QString password) {
    Json body = Json::object();
    if (currentPassword) body["current_password"] = currentPassword->toStdString();
    body["password"] = password.toStdString();
    body["password_confirmation"] = password.toStdString();
    return call(QStringLiteral("password"), std::move(body), true);
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthApi::setPasswordLink() {
    return call(QStringLiteral("set-password-link"), Json::object(), true);
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthApi::deleteAccount(bool paidProductsConfirmed,
                                                              std::optional<QString> password) {
    Json body = Json::object();
    if (password && !password->isEmpty()) body["password"] = password->toStdString();
    body["confirm"] = true;
    if (paidProductsConfirmed) body["paid_products_confirmed"] = true;
    return call(QStringLiteral("delete-account"), std::move(body), true);
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthApi::socialNonce() {
    return call(QStringLiteral("social/nonce"), Json::object());
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthApi::google(QString idToken, QString nonce) {
    Json body = Json::object();
    body["id_token"] = idToken.toStdString();
    body["nonce"] = nonce.toStdString();
    body["device_name"] = deviceName_.toStdString();
    return call(QStringLiteral("social/google"), std::move(body));
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthApi::apple(QString authorizationCode, QString identityToken,
                                                      std::optional<QString> name, QString rawNonce) {
    Json body = Json::object();
    body["identity_token"] = identityToken.toStdString();
    body["authorization_code"] = authorizationCode.toStdString();
    body["raw_nonce"] = rawNonce.toStdString();
    if (name && !name->trimmed().isEmpty()) body["name"] = name->trimmed().toStdString();
    body["device_name"] = deviceName_.toStdString();
    return call(QStringLiteral("social/apple"), std::move(body));
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthApi::verifyEmailCode(QString code, QString verifyToken) {
    Json body = Json::object();
    body["verify_token"] = verifyToken.toStdString();
    body["code"] = withoutWhiteSpace(code).toStdString();
    body["device_name"] = deviceName_.toStdString();
    return call(QStringLiteral("verify-email/code"), std::move(body));
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthApi::verifyEmailSend(QString verifyToken) {
    Json body = Json::object();
    body["verify_token"] = verifyToken.toStdString();
    return call(QStringLiteral("verify-email/send"), std::move(body));
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthApi::resendVerification(QString email) {
    Json body = Json::object();
    body["email"] = email.trimmed().toStdString();
    return call(QStringLiteral("resend-verification"), std::move(body));
}

QCoro::Task<NembrixAuthServerConfig> NembrixAuthApi::config() {
    NembrixApiClient *client = client_;
    const NembrixDecoded reply = co_await client->get(url(QStringLiteral("config")), Json(), false);
    const Json *json = std::get_if<Json>(&reply);
    if (!json || !json->is_object()) co_return NembrixAuthServerConfig::fromJson(Json::object());
    if (const Json *data = member(*json, "data"); data && data->is_object())
        co_return NembrixAuthServerConfig::fromJson(*data);
    co_return NembrixAuthServerConfig::fromJson(*json);
}

QCoro::Task<NembrixRefreshResult> NembrixAuthApi::refreshResult(NembrixCredentialPtr credential) {
    NembrixApiClient *client = client_;
    const QString address = url(QStringLiteral("refresh"));
    const QUrl resolved = client->resolve(address);
    Json body = Json::object();
    if (credential->refreshToken) body["refresh_token"] = credential->refreshToken->toStdString();
    body["device_name"] = deviceName_.toStdString();
    NembrixCallOptions options;
    options.body = std::move(body);
    options.auth = false; // no credential of the client's own, so a 401 here starts no second renewal
    if (client->isTrusted(resolved))
        options.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + credential->accessToken);
    try {
        const NembrixDecoded reply = co_await client->json(QStringLiteral("POST"), address, std::move(options));
        const NembrixAuthOutcome outcome = outcomeOf(reply, nullptr);
        if (const auto *signedIn = std::get_if<NembrixAuthSigned>(&outcome))
            co_return NembrixRefreshed{signedIn->toCredential(credential->accountId)};
        NembrixApiException error;
        error.failure = NembrixApiFailure::invalidResponse;
        error.method = QStringLiteral("POST");
        error.uri = resolved;
        co_return NembrixRefreshTransient{error};
    } catch (const NembrixApiException &e) {
        if (e.status == 401 || e.status == 403) co_return NembrixRefreshRejected{e};
        co_return NembrixRefreshTransient{e};
    }
}

QCoro::Task<NembrixCredentialPtr> NembrixAuthApi::refresh(NembrixCredentialPtr credential) {
    const NembrixRefreshResult result = co_await refreshResult(std::move(credential));
    if (const auto *renewed = std::get_if<NembrixRefreshed>(&result)) co_return renewed->credential;
    if (std::holds_alternative<NembrixRefreshRejected>(result)) co_return NembrixCredentialPtr();
    throw std::get<NembrixRefreshTransient>(result).error;
}

QCoro::Task<> NembrixAuthApi::logout(NembrixCredentialPtr credential) {
    NembrixApiClient *client = client_;
    Json body = Json::object();
    if (credential && credential->refreshToken && !credential->refreshToken->isEmpty())
        body["refresh_token"] = credential->refreshToken->toStdString();
    co_await client->post(url(QStringLiteral("logout")), body, true, credential);
}

std::optional<QString> NembrixAuthApi::nonceOf(const NembrixAuthOutcome &outcome) {
    const auto *done = std::get_if<NembrixAuthDone>(&outcome);
    if (!done) return std::nullopt;
    const auto nonce = toolkit::json::stringMember(done->data, "nonce");
    if (!nonce || nonce->isEmpty()) return std::nullopt;
    return nonce;
}

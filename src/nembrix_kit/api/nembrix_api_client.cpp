/*
 * Turns a method, path, query and body into a request for the given transport, and turns the reply
 * into decoded data or a thrown NembrixApiException. The short verbs go through json() or send(),
 * which resolve the URL first; sendResolved() picks the credential, calls transmit() and reads a
 * refusal with errorFor(). A 401 leads to onUnauthorized(), which has the credential renewed and
 * allows one repeat. Calls running side by side share the session and the renewal records, so each
 * step that resumes after a wait checks that the client still exists before it uses them again.
 */
#include "nembrix_kit/api/nembrix_api_client.h"

#include "toolkit/async.h"
#include "toolkit/text_cut.h"

#include <QPointer>
#include <QRandomGenerator>

#include <cstring>
#include <utility>
#include <vector>

namespace {

// Only 2xx counts as success; a 304 or another redirect status that reaches this client is thrown
// as an error like a 404.
bool isSuccess(int status) { return status >= 200 && status <= 299; }

// How much of a refusal's texts is kept: far more than any form or notice shows.
constexpr qsizetype maxErrorTextLength = 4000;
// Together with the next limit this keeps at most 100 * 10 = 1000 field texts from one refusal.
constexpr qsizetype maxFieldErrors = 100;
constexpr qsizetype maxTextsPerField = 10;

// Form encoding of one query key or value: UTF-8, unreserved bytes as they
// are, a space as "+", every other byte as a percent escape.
QString formEncode(const QString &text) {
    static const char hex[] = "0123456789ABCDEF";
    // Escaping works on UTF-8 bytes, not characters: "ü" is the bytes C3 BC and comes out as
    // "%C3%BC".
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    // In the worst case each byte becomes three characters, so the buffer never has to grow in the
    // loop.
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        // char may be signed; without the cast a byte such as C3 would be negative and c >> 4
        // would index before the start of hex.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~') {
            out.append(static_cast<char>(c));
        } else if (c == ' ') {
            out.append('+');
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0x0F]);
        }
    }
    return QString::fromLatin1(out);
}

// The plus signs must be replaced before the percent escapes are decoded, or an escaped plus would
// turn into a space: "a+b%2Bc" gives "a b+c".
QString formDecode(QString text) {
    text.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
}

// The members "code", "error_code", "error", "message", "error_description" are read this way.
std::optional<QString> nonBlankText(const Json &map, std::string_view key) {
    // A blank member counts as a missing one, so a caller that tries several keys moves on to the
    // next instead of stopping at an empty text.
    const auto text = toolkit::json::stringMember(map, key);
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// Builds the error for a call that brought no usable reply, so no status is set here. The callers
// run it inside a catch handler, where std::current_exception() still yields the original
// exception to keep as the cause.
NembrixApiException networkFailure(NembrixApiFailure failure, const QString &method, const QUrl &url,
                                   std::exception_ptr cause, QString causeText) {
    NembrixApiException error;
    error.failure = failure;
    error.method = method;
    error.uri = url;
    error.cause = std::move(cause);
    error.causeText = std::move(causeText);
    return error;
}

// Holds its own copy of the callback, so an abandoned call keeps what it runs on alive.
QCoro::Task<NembrixResponse> callTransport(NembrixTransport transport, NembrixRequest request) {
    co_return co_await transport(std::move(request));
}

} // namespace

// The base class is initialised first, so its text is joined while the parameters still hold their
// values; only then are they moved into the members of the same names.
NembrixArgumentError::NembrixArgumentError(QString name, QString message, QString value)
    : std::invalid_argument(
        (QStringLiteral("Invalid argument (") + name + QStringLiteral("): ") + message).toStdString()),
      name(std::move(name)), message(std::move(message)), value(std::move(value)) {}

NembrixApiClient::NembrixApiClient(const QString &baseUrl, NembrixCredentialSource &session,
                                   NembrixTransport transport, LanguageCallback language, RefreshCallback refresh,
                                   QObject *parent)
    : QObject(parent), baseUrl_(baseUrl, QUrl::TolerantMode), transport_(std::move(transport)),
      session_(&session), language_(std::move(language)), refresh_(std::move(refresh)) {
    // Tolerant parsing accepts a bare "host/v1" as a plain path, so the scheme and the host are
    // checked one by one. Every relative path is later joined to these two.
    if (!baseUrl_.isValid() || baseUrl_.scheme().isEmpty() || baseUrl_.host().isEmpty())
        throw NembrixArgumentError(QStringLiteral("baseUrl"), QStringLiteral("mutlak URL olmalı"), baseUrl);
    // Credentials go only to origins in this set, and the service's own origin is its first entry.
    origins_.insert(originOf(baseUrl_));
}

// Gives a comparable text of scheme, host and port. The default port is written out, so an https
// URL without a port equals one that names 443; schemes other than http and https get 0 when no
// port is given.
QString NembrixApiClient::originOf(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    int port = url.port();
    if (port < 0) {
        if (scheme == QLatin1String("http")) port = 80;
        else if (scheme == QLatin1String("https")) port = 443;
        else port = 0;
    }
    return scheme + QStringLiteral("://") + url.host(QUrl::FullyEncoded).toLower() + QLatin1Char(':')
           + QString::number(port);
}

// Accepts a full URL, a "//host/path" that borrows the base's scheme, or a path below the base.
// The last is appended to the base path rather than resolved against it: base path "/v1/" with
// "/users" gives "/v1/users", where standard resolution would lose "/v1".
QUrl NembrixApiClient::resolve(const QString &path, const Json &query) const {
    const QUrl given(path, QUrl::TolerantMode);
    QUrl url;
    if (!given.scheme().isEmpty()) {
        // A full URL may point to a foreign host; it is still called, but isTrusted() then keeps
        // the session's credential out of the request.
        url = given;
    } else if (path.startsWith(QStringLiteral("//")) || !given.authority().isEmpty()) {
        url = given;
        url.setScheme(baseUrl_.scheme());
    } else {
        url.setScheme(baseUrl_.scheme());
        url.setHost(baseUrl_.host(QUrl::FullyEncoded), QUrl::TolerantMode);
        if (baseUrl_.port() >= 0) url.setPort(baseUrl_.port());
        // The paths are joined in encoded form, so an escaped slash inside a segment does not
        // become a separator. Only path and query are taken from the given text here; a fragment
        // is dropped.
        QString basePath = baseUrl_.path(QUrl::FullyEncoded);
        if (basePath.endsWith(QLatin1Char('/'))) basePath.chop(1);
        QString ownPath = given.path(QUrl::FullyEncoded);
        if (!ownPath.startsWith(QLatin1Char('/'))) ownPath.prepend(QLatin1Char('/'));
        url.setPath(basePath + ownPath, QUrl::TolerantMode);
        if (given.hasQuery()) url.setQuery(given.query(QUrl::FullyEncoded), QUrl::TolerantMode);
    }

    // Without entries to merge, the URL's own query stays exactly as written; past this point it
    // is decoded and encoded anew.
    if (!query.is_object() || query.empty()) return url;

    // Present parameters first, each key with all its values in order; the
    // given entries then replace a key's values in place or are appended.
    std::vector<std::pair<QString, QStringList>> params;
    // Finds the values of a key or appends the key, so keys keep the order of their first
    // appearance. The reference holds only until the next call, because emplace_back may move the
    // entries.
    auto slot = [&params](const QString &key) -> QStringList & {
        for (auto &entry : params)
            if (entry.first == key) return entry.second;
        params.emplace_back(key, QStringList());
        return params.back().second;
    };
    if (url.hasQuery()) {
        const QStringList parts = url.query(QUrl::FullyEncoded).split(QLatin1Char('&'), Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            const qsizetype eq = part.indexOf(QLatin1Char('='));
            const QString key = formDecode(eq < 0 ? part : part.left(eq));
            // A key without "=" gets an empty value and is written back with the sign: "flag"
            // becomes "flag=".
            const QString value = eq < 0 ? QString() : formDecode(part.mid(eq + 1));
            slot(key).append(value);
        }
    }
    for (const auto &item : query.items()) {
        const Json &value = item.value();
        // A null entry is skipped and leaves a value already in the path alone. An empty array, by
        // contrast, replaces the values with none and so removes the key.
        if (value.is_null()) continue;
        QStringList values;
        if (value.is_array()) {
            for (const Json &element : value) values.append(toolkit::json::textOf(element));
        } else {
            values.append(toolkit::json::textOf(value));
        }
        // For example "?page=1&sort=a" with page 2 and tag ["x","y"] becomes
        // "page=2&sort=a&tag=x&tag=y".
        slot(QString::fromStdString(item.key())) = values;
    }
    QStringList encoded;
    for (const auto &[key, values] : params)
        for (const QString &value : values) encoded.append(formEncode(key) + QLatin1Char('=') + formEncode(value));
    // A null string removes the query along with its "?"; an empty but non-null one would leave
    // the question mark behind.
    if (encoded.isEmpty()) url.setQuery(QString());
    else url.setQuery(encoded.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

bool NembrixApiClient::isTrusted(const QUrl &url) const { return origins_.contains(originOf(url)); }

// Not a coroutine itself: the arguments are moved into json(), whose frame keeps them, so the
// local options may end before the reply arrives. The other verbs that return json() directly work
// the same way.
QCoro::Task<NembrixDecoded> NembrixApiClient::get(QString path, Json query, bool auth) {
    NembrixCallOptions options;
    options.query = std::move(query);
    options.auth = auth;
    return json(QStringLiteral("GET"), std::move(path), std::move(options));
}

// A credential passed here is sent in place of the session's current one, for a call that must run
// under a particular credential; with auth false neither is sent.
QCoro::Task<NembrixDecoded> NembrixApiClient::post(QString path, NembrixBody body, bool auth,
                                                   NembrixCredentialPtr credential) {
    NembrixCallOptions options;
    options.body = std::move(body);
    options.auth = auth;
    options.credential = std::move(credential);
    return json(QStringLiteral("POST"), std::move(path), std::move(options));
}

QCoro::Task<NembrixDecoded> NembrixApiClient::put(QString path, NembrixBody body) {
    NembrixCallOptions options;
    options.body = std::move(body);
    return json(QStringLiteral("PUT"), std::move(path), std::move(options));
}

QCoro::Task<NembrixDecoded> NembrixApiClient::patch(QString path, NembrixBody body) {
    NembrixCallOptions options;
    options.body = std::move(body);
    return json(QStringLiteral("PATCH"), std::move(path), std::move(options));
}

QCoro::Task<NembrixDecoded> NembrixApiClient::remove(QString path) {
    return json(QStringLiteral("DELETE"), std::move(path));
}

// Goes through send() rather than json(), so the body is handed out undecoded whatever its content
// type.
QCoro::Task<QByteArray> NembrixApiClient::getBytes(QString path) {
    const NembrixResponse response = co_await send(QStringLiteral("GET"), std::move(path));
    co_return response.bodyBytes;
}

QCoro::Task<NembrixDecoded> NembrixApiClient::json(QString method, QString path, NembrixCallOptions options) {
    // Resolved before sending and kept, because the exception below reports the same URL that was
    // called.
    const QUrl url = resolve(path, options.query);
    const NembrixResponse response = co_await sendResolved(method, url, std::move(options));
    NembrixDecoded decoded = response.decoded();
    if (const QString *text = std::get_if<QString>(&decoded)) {
        // Text under a content type that names JSON means the body could not be used as promised,
        // so it is thrown with the text kept in body. Under another content type the text is the
        // result. The status is 2xx here, since sendResolved() throws for the rest.
        if (response.header(QStringLiteral("content-type")).value_or(QString()).contains(QLatin1String("json"),
                                                                                          Qt::CaseInsensitive)) {
            NembrixApiException error;
            error.failure = NembrixApiFailure::invalidResponse;
            error.status = response.status;
            error.body = *text;
            error.method = method;
            error.uri = url;
            throw error;
        }
    }
    co_return decoded;
}

QCoro::Task<NembrixResponse> NembrixApiClient::send(QString method, QString path, NembrixCallOptions options) {
    const QUrl url = resolve(path, options.query);
    return sendResolved(std::move(method), url, std::move(options));
}

QCoro::Task<NembrixResponse> NembrixApiClient::sendResolved(QString method, QUrl url, NembrixCallOptions options) {
    // The client may be destroyed during a wait while this coroutine lives on; self turns null
    // then, and members must not be touched any more.
    QPointer<NembrixApiClient> self(this);
    const bool trusted = isTrusted(url);
    NembrixCredentialPtr credential;
    // For an origin outside the set the credential stays null, even one given for this call. A 401
    // from there is then thrown at once, without a renewal.
    if (options.auth && trusted) credential = options.credential ? options.credential : session_->credential();

    // Body and headers are passed as copies, because the second attempt below needs them again.
    NembrixResponse response = co_await transmit(method, url, trusted, credential, options.body, options.headers);
    if (isSuccess(response.status)) co_return response;
    NembrixApiException error = errorFor(response, method, url);
    error.sentCredential = credential;
    if (error.status != 401 || !credential || !self) throw error;

    // May itself throw, for instance when the renewal finds no connection; the caller then gets
    // that failure instead of the 401.
    const NembrixCredentialPtr retry = co_await onUnauthorized(credential);
    // Without a credential to repeat with, the first refusal is what the caller sees.
    if (!retry || !self) throw error;

    response = co_await transmit(method, url, trusted, retry, options.body, options.headers);
    if (isSuccess(response.status)) co_return response;
    error = errorFor(response, method, url);
    error.sentCredential = retry;
    // A 401 on the repeat ends the matter; there is no third attempt. The credential is reported
    // as rejected only while the session still holds it, so a late answer cannot end a newer
    // sign-in.
    if (error.status == 401 && self && retry == session_->credential()) co_await reject(retry);
    throw error;
}

// Builds one request and sends it once. Headers are set from the general to the particular:
// Accept, the client's defaults, language, credential, content type and last those of the single
// call.
QCoro::Task<NembrixResponse> NembrixApiClient::transmit(QString method, QUrl url, bool trusted,
                                                        NembrixCredentialPtr credential, NembrixBody body,
                                                        NembrixHeaders headers) {
    NembrixRequest request;
    request.method = method;
    request.uri = url;
    request.headers.set(QStringLiteral("Accept"), QStringLiteral("application/json"));
    for (const auto &[name, value] : defaultHeaders_.entries()) {
        // A default Authorization header is held back from foreign origins just as the session's
        // credential is. Header names ignore case, hence the comparison.
        if (!trusted && name.compare(QLatin1String("authorization"), Qt::CaseInsensitive) == 0) continue;
        request.headers.set(name, value);
    }
    if (language_) {
        // Asked anew for each transmission, so a repeat after a renewal carries the language in
        // force by then.
        const std::optional<QString> language = language_();
        if (language && !language->isEmpty()) request.headers.set(QStringLiteral("Accept-Language"), *language);
    }
    if (credential)
        request.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + credential->accessToken);
    if (const Json *map = std::get_if<Json>(&body)) {
        request.body = QString::fromUtf8(toolkit::json::dumpBytes(*map));
        request.headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=utf-8"));
    } else {
        // Bodies other than JSON pass through as they are and get no Content-Type here.
        request.body = std::move(body);
    }
    for (const auto &[name, value] : headers.entries()) request.headers.set(name, value);

    // Both values are copied out first: the client may be gone when the wait ends, and request is
    // moved away, while the timeout handler still needs its abort signal.
    const auto limit = timeout_;
    const toolkit::CancelSignal abort = request.abort;
    try {
        co_return co_await toolkit::withDeadline(callTransport(transport_, std::move(request)), limit);
    } catch (const NembrixApiException &) {
        // Must come before the general handlers, which would rewrite an already complete error as
        // an offline failure.
        throw;
    } catch (const NembrixReplyTooLarge &e) {
        // The service answered, with more than any answer of its can be: not a lost connection.
        throw networkFailure(NembrixApiFailure::invalidResponse, method, url, std::current_exception(), e.cause);
    } catch (const NembrixTransportException &e) {
        throw networkFailure(NembrixApiFailure::offline, method, url, std::current_exception(), e.cause);
    } catch (const toolkit::DeadlineExceeded &) {
        // Past the limit the request is aborted: a stalled one would keep its connection (and an
        // upload its sending) until the system drops the socket. What it yields later is dropped.
        abort.cancel();
        throw networkFailure(NembrixApiFailure::timeout, method, url, std::current_exception(),
                             QStringLiteral("no response within %1 ms").arg(limit.count()));
    } catch (const std::exception &e) {
        throw networkFailure(NembrixApiFailure::offline, method, url, std::current_exception(),
                             QString::fromUtf8(e.what()));
    } catch (...) {
        throw networkFailure(NembrixApiFailure::offline, method, url, std::current_exception(),
                             QStringLiteral("unknown error"));
    }
}

// Decides whether a call refused with 401 may be repeated, and returns the credential to repeat it
// with, or null. A renewal that fails for a reason other than a refusal is thrown on.
QCoro::Task<NembrixCredentialPtr> NembrixApiClient::onUnauthorized(NembrixCredentialPtr sent) {
    QPointer<NembrixApiClient> self(this);
    const NembrixCredentialPtr current = session_->credential();
    // Suppose calls A and B both went out with the old credential and A's 401 has already led to a
    // new one. B's 401 then finds the pair (old, new) in lastRenewal_ and repeats with the new
    // one, without a second renewal. If the session changed in another way, B is not repeated
    // under a credential that did not come from its own.
    if (sent != current) {
        // Another call may already have renewed exactly this credential.
        if (lastRenewal_ && lastRenewal_->first == sent && lastRenewal_->second == current) co_return current;
        co_return NembrixCredentialPtr();
    }
    // Its renewal was already refused while the session still holds it: a 401
    // arriving late must not start a second renewal.
    if (!refresh_ || sent == lastRejected_ || sent == lastRefused_) {
        co_await reject(sent);
        co_return NembrixCredentialPtr();
    }
    NembrixCredentialPtr fresh;
    // Carries the refusal out of the handler, since C++ does not allow co_await inside a catch
    // block.
    bool refused = false;
    try {
        fresh = co_await renewOnce(sent);
    } catch (const NembrixApiException &e) {
        // Only 401 and 403 mean that the credential itself was refused. After a timeout or a
        // server error the session keeps it, and a later call can try again.
        if (e.status != 401 && e.status != 403) throw;
        refused = true;
    }
    if (!self) co_return NembrixCredentialPtr();
    // A renewal that returns null without throwing counts as refused too.
    if (refused || !fresh) {
        co_await reject(sent);
        co_return NembrixCredentialPtr();
    }
    // The repeat is allowed only with what the session holds now; after a sign-out during the
    // renewal the fresh credential is not used.
    if (fresh == session_->credential()) co_return fresh;
    co_return NembrixCredentialPtr(); // the session moved on meanwhile
}

// Gives calls refused with the same credential one shared future, so the refresh callback runs
// once for them however many wait.
QFuture<NembrixCredentialPtr> NembrixApiClient::renewOnce(NembrixCredentialPtr credential) {
    if (credential && renewingCredential_ == credential && pendingRenewal_) return *pendingRenewal_;
    if (!refresh_ || !credential) return QtFuture::makeReadyFuture(NembrixCredentialPtr());
    // Each renewal gets its own number, by which it recognises its record at the end: if renewal 1
    // ends after renewal 2 has begun, renewalId_ is 2 and the record of 2 stays.
    const quint64 id = ++renewalId_;
    // Set before the start, because the coroutine runs at once up to its first wait and may finish
    // inside the call below; set afterwards, the record of a finished renewal would remain.
    renewingCredential_ = credential;
    pendingRenewal_.reset();
    QFuture<NembrixCredentialPtr> future = toolkit::share(runRenewal(credential, id));
    // A renewal that ended at once has already cleared its record.
    if (renewalId_ == id && renewingCredential_ == credential) pendingRenewal_ = future;
    return future;
}

// Runs the refresh callback, hands the result to the session and records the outcome. Exceptions
// are held back until the record is cleared, then passed on to whoever waits for the shared
// future.
QCoro::Task<NembrixCredentialPtr> NembrixApiClient::runRenewal(NembrixCredentialPtr credential, quint64 id) {
    QPointer<NembrixApiClient> self(this);
    NembrixCredentialPtr fresh;
    std::exception_ptr failure;
    try {
        const RefreshCallback refresh = refresh_; // stays alive for the whole renewal
        fresh = co_await refresh(credential);
        if (fresh && self) {
            // Awaited as part of the renewal, so waiting calls resume only after the session has
            // dealt with the new credential and can compare against it.
            co_await session_->credentialRefreshed(credential, fresh);
            // Recorded only if the session really took the new credential over; onUnauthorized()
            // relies on this pair to repeat calls that come back late.
            if (self && session_->credential() == fresh) lastRenewal_ = std::make_pair(credential, fresh);
        }
    } catch (const NembrixApiException &e) {
        failure = std::current_exception();
        // Remembered so that a late 401 for the same credential does not start another renewal.
        // Failures such as a lost connection are not remembered, which leaves the next 401 free to
        // try again.
        if (self && (e.status == 401 || e.status == 403)) lastRefused_ = credential;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && !fresh && !failure) lastRefused_ = credential;
    // Only this renewal's own record is cleared; a later one may have replaced it.
    if (self && renewalId_ == id) {
        renewingCredential_.reset();
        pendingRenewal_.reset();
    }
    // Thrown only after the record is cleared; otherwise later calls would keep receiving this
    // failed future.
    if (failure) std::rethrow_exception(failure);
    co_return fresh;
}

QCoro::Task<> NembrixApiClient::reject(NembrixCredentialPtr credential) {
    if (credential == lastRejected_) co_return;
    // Set before the wait, so a second 401 arriving while the session is still handling the first
    // returns at once and the session is told only once in a row.
    lastRejected_ = credential;
    co_await session_->credentialRejected(credential);
}

// Collects what a refusal says about itself: texts per field, a code, a message and the waiting
// time. A body that is not a JSON object still gives an error with status, body and waiting time.
NembrixApiException NembrixApiClient::errorFor(const NembrixResponse &response, const QString &method,
                                               const QUrl &url) {
    NembrixApiException error;
    error.failure = NembrixApiFailure::http;
    error.status = response.status;
    error.method = method;
    error.uri = url;
    // Kept whole; the cuts below apply only to the texts copied out of it.
    error.body = response.decoded();

    if (const Json *map = std::get_if<Json>(&error.body); map && map->is_object()) {
        if (const Json *errors = toolkit::json::member(*map, "errors"); errors && errors->is_object()) {
            // What a form can show under its fields: a refusal naming thousands of fields, or
            // texts of megabytes, is read only that far.
            for (const auto &item : errors->items()) {
                if (error.errors.size() == maxFieldErrors) break;
                const Json &value = item.value();
                QStringList list;
                // Serves both shapes a field may have: a single value and an array holding that
                // one value give the same list.
                const auto add = [&list](const Json &element) {
                    if (list.size() < maxTextsPerField)
                        list.append(toolkit::cutText(toolkit::json::textOf(element), maxErrorTextLength));
                };
                if (value.is_array()) {
                    for (const Json &element : value) add(element);
                } else if (!value.is_null()) {
                    add(value);
                }
                // A field whose value is null is entered with an empty list, so it still shows up
                // as refused.
                error.errors.insert(toolkit::cutText(QString::fromStdString(item.key()), maxErrorTextLength), list);
            }
        }
        // The first key with a non-blank text wins: {"code": " ", "error": "bad"} gives "bad".
        for (const char *key : {"code", "error_code", "error"}) {
            if (auto code = nonBlankText(*map, key)) {
                error.code = std::move(code);
                break;
            }
        }
        error.message = nonBlankText(*map, "message");
        if (!error.message) {
            const Json *errorMember = toolkit::json::member(*map, "error");
            if (!errorMember || !errorMember->is_string())
                error.message = nonBlankText(*map, "error_description");
        }
        if (error.message) error.message = toolkit::cutText(*error.message, maxErrorTextLength);
    }

    if (const auto retryAfter = response.header(QStringLiteral("retry-after"))) {
        bool ok = false;
        const QString trimmed = retryAfter->trimmed();
        const qlonglong seconds = trimmed.toLongLong(&ok);
        // Only the form in whole seconds is read: " 120 " gives 120 s, while a date does not parse
        // and leaves retryAfter unset. The sign is tested separately because toLongLong() accepts
        // "+5".
        if (ok && seconds >= 0 && !trimmed.startsWith(QLatin1Char('+'))) error.retryAfter = std::chrono::seconds(seconds);
    }
    return error;
}

// Takes off one outer "data" layer: {"data": [1, 2]} gives [1, 2], and a value without that member
// comes back unchanged. A null "data" becomes the empty alternative rather than a JSON null.
NembrixDecoded NembrixApiClient::unwrap(const NembrixDecoded &value) {
    if (const Json *json = std::get_if<Json>(&value); json && json->is_object()) {
        if (const Json *data = toolkit::json::member(*json, "data")) {
            if (data->is_null()) return std::monostate{};
            return *data;
        }
    }
    return value;
}

// Unlike the overload above, this one returns a null "data" as JSON null.
Json NembrixApiClient::unwrap(const Json &value) {
    if (const Json *data = toolkit::json::member(value, "data")) return *data;
    return value;
}

// Makes a random version 4 UUID. A caller that repeats an operation has to reuse the key of the
// first attempt, as each call gives a new one.
QString NembrixApiClient::newIdempotencyKey() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    unsigned char bytes[16];
    std::memcpy(bytes, words, sizeof bytes);
    // The high four bits become the version, 4: AB turns into 4B. The next line sets the top two
    // bits of byte 8 to the variant 10, so FF turns into BF. That leaves 128 - 6 = 122 random
    // bits.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    const QString hex =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex());
    // Groups the 32 hex digits as 8-4-4-4-12, which makes 36 characters with the hyphens.
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-')
           + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

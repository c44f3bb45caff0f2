#include "support/fake_openid_provider.h"

#include "toolkit/json.h"

#include <QCryptographicHash>
#include <QNetworkReply>
#include <QNetworkRequest>

QString FakeOpenIdProvider::base64Url(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

FakeOpenIdProvider::FakeOpenIdProvider() {
    server_.setHandler([this](const TestHttpRequest &request, TestHttpResponder &out) {
        const TestHttpHeaders json{{"Content-Type", "application/json"}};
        if (request.path == "/o/authorize") {
            QUrlQuery query(QString::fromLatin1(request.rawQuery));
            lastAuthorization_ = query;
            const auto value = [&query](const char *key) {
                return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
            };
            const QString redirectUri = value("redirect_uri");
            const QUrl redirect(redirectUri);
            if (value("client_id") != clientId || value("response_type") != QLatin1String("code")
                || value("code_challenge_method") != QLatin1String("S256") || value("code_challenge").isEmpty()
                || redirect.host() != QLatin1String("127.0.0.1")) {
                out.respond(400, json, R"({"error":"invalid_request"})");
                return;
            }
            QUrlQuery back;
            if (redirectError) {
                back.addQueryItem(QStringLiteral("error"), *redirectError);
            } else {
                // A slash in the code, as real providers send, must survive the round trip.
                const QString code = QStringLiteral("4/code-%1").arg(++nextCode_);
                grants_.insert(code, Grant{value("code_challenge"), redirectUri, value("nonce"), value("client_id")});
                back.addQueryItem(QStringLiteral("code"), QString::fromLatin1(QUrl::toPercentEncoding(code)));
            }
            back.addQueryItem(QStringLiteral("state"),
                              QString::fromLatin1(QUrl::toPercentEncoding(stateOverride.value_or(value("state")))));
            QUrl location(redirectUri);
            location.setQuery(back);
            out.respond(302, {{"Location", location.toString(QUrl::FullyEncoded).toUtf8()}}, QByteArray());
            return;
        }
        if (request.path == "/o/token" && request.method == "POST") {
            ++tokenRequests_;
            QString form = QString::fromUtf8(request.body);
            form.replace(QLatin1Char('+'), QLatin1Char(' '));
            const QUrlQuery query(form);
            lastTokenRequest_ = query;
            const auto value = [&query](const char *key) {
                return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
            };
            const QString code = value("code");
            const auto grant = grants_.find(code);
            const QString verifier = value("code_verifier");
            if (value("grant_type") != QLatin1String("authorization_code") || grant == grants_.end()
                || grant->redirectUri != value("redirect_uri") || grant->clientId != value("client_id")
                || base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256))
                       != grant->challenge) {
                out.respond(400, json, R"({"error":"invalid_grant"})");
                return;
            }
            const Grant used = *grant;
            grants_.erase(grant); // a code is good once
            Json header{{"alg", "RS256"}, {"typ", "JWT"}};
            Json payload{{"iss", "https://accounts.example"},
                         {"aud", used.clientId.toStdString()},
                         {"sub", "1234567890"},
                         {"email", "ada@example.com"},
                         {"nonce", nonceOverride.value_or(used.nonce).toStdString()}};
            issuedIdToken_ = base64Url(toolkit::json::dumpBytes(header)) + QLatin1Char('.')
                             + base64Url(toolkit::json::dumpBytes(payload)) + QStringLiteral(".c2lnbmF0dXJl");
            Json reply{{"access_token", "provider-access"}, {"token_type", "Bearer"}, {"expires_in", 3599}};
            if (!omitIdToken) reply["id_token"] = issuedIdToken_.toStdString();
            out.respond(200, json, toolkit::json::dumpBytes(reply));
            return;
        }
        out.respond(404, json, R"({"error":"not_found"})");
    });
}

std::function<bool(const QUrl &)> FakeOpenIdProvider::browser() {
    return [this](const QUrl &url) {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply *reply = browserManager_.get(request);
        auto status = browserFinalStatus_;
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, status]() {
            *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (*status == 0) *status = -1;
            reply->deleteLater();
        });
        return true;
    };
}

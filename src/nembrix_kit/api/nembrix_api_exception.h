#pragma once

#include "nembrix_kit/api/nembrix_field_errors.h"
#include "nembrix_kit/api/nembrix_http.h"
#include "nembrix_kit/session/nembrix_credential.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

enum class NembrixApiFailure { offline, timeout, http, invalidResponse };

QString toString(NembrixApiFailure failure); // "offline", "timeout", "http", "invalidResponse"

// The failure of every call to a Nembrix interface. Its text form never holds a token.
class NembrixApiException : public std::exception {
public:
    NembrixApiFailure failure = NembrixApiFailure::offline;
    std::optional<int> status;
    std::optional<QString> code;
    std::optional<QString> message;
    NembrixDecoded body;
    NembrixFieldErrors errors; // in the service's order
    QString method;
    QUrl uri;
    std::optional<std::chrono::seconds> retryAfter;
    std::exception_ptr cause;   // the underlying error of an offline or timeout failure
    QString causeText;          // its text form
    // The credential that the refused request carried (nullptr: none), set by the API client on
    // every refusal. After a renewal it is not the one the call started with. Never in the text form.
    std::optional<NembrixCredentialPtr> sentCredential;

    bool isNetwork() const {
        return failure == NembrixApiFailure::offline || failure == NembrixApiFailure::timeout;
    }

    // "NembrixApiException(<status or failure> <method> <path>): <detail>"
    QString toString() const;
    const char *what() const noexcept override;

private:
    mutable std::string what_;
};

// No response could be obtained from the HTTP library.
class NembrixTransportException : public std::exception {
public:
    explicit NembrixTransportException(QString cause, bool timedOut = false)
        : timedOut(timedOut), cause(std::move(cause)) {}

    bool timedOut = false; // the application's transport always leaves it false
    QString cause;

    // "NembrixTransportException(offline: <cause>)"
    QString toString() const;
    const char *what() const noexcept override;

private:
    mutable std::string what_;
};

// The reply's body went past the request's limit; the transport gave it up.
class NembrixReplyTooLarge : public NembrixTransportException {
public:
    explicit NembrixReplyTooLarge(qint64 limit)
        : NembrixTransportException(QStringLiteral("reply larger than %1 bytes").arg(limit)), limit(limit) {}
    qint64 limit;
};

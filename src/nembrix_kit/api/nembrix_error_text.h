#pragma once
// One readable sentence for any failure, from texts the caller supplies in the
// user's language.

#include <QString>

#include <exception>

class NembrixApiException;

struct NembrixErrorText {
    QString offline;      // no connection
    QString timeout;      // no answer in time
    QString unauthorized; // 401
    QString forbidden;    // 403
    QString notFound;     // 404
    QString conflict;     // 409
    QString validation;   // 422
    QString throttled;    // 429
    QString upgrade;      // 426
    QString server;       // 500 and above, or a reply that is not JSON
    QString unknown;      // everything else

    // The text for any error; one that is not a NembrixApiException (or none) gives `unknown`.
    QString of(const std::exception_ptr &error) const;
    QString of(const std::exception &error) const;
    QString of(const NembrixApiException &error) const;

    // Whether a service message reads like a server internal rather than a sentence for people.
    static bool looksTechnical(const QString &message);
};

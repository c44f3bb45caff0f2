#pragma once
// One sentence a user can read for any failure, in the user's language.

#include <QString>

#include <exception>

class NembrixApiException;

// The texts are supplied by the caller (the accounts localizations build one
// for the current language); this type only chooses among them.
class NembrixErrorText {
public:
    NembrixErrorText(QString offline, QString timeout, QString unauthorized, QString forbidden,
                     QString notFound, QString conflict, QString validation, QString throttled,
                     QString upgrade, QString server, QString unknown);

    // The text for any failure; never throws and never gives an empty choice of
    // its own. A NembrixApiException is worded by its kind and HTTP status, or by
    // the service's message or field errors when those are fit to show; every
    // other failure (also a null pointer) gives `unknown`.
    QString of(const std::exception_ptr &error) const noexcept;
    QString of(const std::exception &error) const noexcept;
    QString of(const NembrixApiException &error) const noexcept;

    const QString &offline() const { return offline_; }
    const QString &timeout() const { return timeout_; }
    const QString &unauthorized() const { return unauthorized_; }
    const QString &forbidden() const { return forbidden_; }
    const QString &notFound() const { return notFound_; }
    const QString &conflict() const { return conflict_; }
    const QString &validation() const { return validation_; }
    const QString &throttled() const { return throttled_; }
    const QString &upgrade() const { return upgrade_; }
    const QString &server() const { return server_; }
    const QString &unknown() const { return unknown_; }

    // Service messages longer than this (in characters) are taken for dumps, not sentences.
    static constexpr int maxMessageLength = 300;

    // True for messages meant for developers: framework defaults ("Server Error",
    // "Unauthenticated."), database and exception traces, and over-long texts.
    static bool looksTechnical(const QString &message);

private:
    QString offline_;
    QString timeout_;
    QString unauthorized_;
    QString forbidden_;
    QString notFound_;
    QString conflict_;
    QString validation_;
    QString throttled_;
    QString upgrade_;
    QString server_;
    QString unknown_;
};

#include "nembrix_kit/format/nembrix_error_text.h"

#include "nembrix_kit/api/nembrix_api_exception.h"

#include <QStringList>

NembrixErrorText::NembrixErrorText(QString offline, QString timeout, QString unauthorized,
                                   QString forbidden, QString notFound, QString conflict,
                                   QString validation, QString throttled, QString upgrade,
                                   QString server, QString unknown)
    : offline_(std::move(offline)),
      timeout_(std::move(timeout)),
      unauthorized_(std::move(unauthorized)),
      forbidden_(std::move(forbidden)),
      notFound_(std::move(notFound)),
      conflict_(std::move(conflict)),
      validation_(std::move(validation)),
      throttled_(std::move(throttled)),
      upgrade_(std::move(upgrade)),
      server_(std::move(server)),
      unknown_(std::move(unknown))
{
}

QString NembrixErrorText::of(const std::exception_ptr &error) const noexcept
{
    if (!error)
        return unknown_;
    try {
        std::rethrow_exception(error);
    } catch (const NembrixApiException &apiError) {
        return of(apiError);
    } catch (...) {
        return unknown_;
    }
}

QString NembrixErrorText::of(const std::exception &error) const noexcept
{
    if (const auto *apiError = dynamic_cast<const NembrixApiException *>(&error))
        return of(*apiError);
    return unknown_;
}

QString NembrixErrorText::of(const NembrixApiException &error) const noexcept
{
    switch (error.failure) {
    case NembrixApiFailure::offline:
        return offline_;
    case NembrixApiFailure::timeout:
        return timeout_;
    case NembrixApiFailure::invalidResponse:
        return server_;
    case NembrixApiFailure::http:
        break;
    }

    const int status = error.status.value_or(0);
    // Never the service's own words for these: a 401 is always the expired
    // session, a 426 the outdated app, a 5xx whatever the server made up.
    if (status >= 500)
        return server_;
    if (status == 426)
        return upgrade_;
    if (status == 422) {
        QStringList fieldErrors;
        for (const auto &[field, texts] : error.errors.entries()) {
            for (const QString &text : texts) {
                if (!text.trimmed().isEmpty())
                    fieldErrors.append(text);
            }
        }
        if (!fieldErrors.isEmpty())
            return fieldErrors.join(u'\n');
    }
    if (status != 401 && error.message && !error.message->trimmed().isEmpty()
        && !looksTechnical(*error.message))
        return *error.message;

    switch (status) {
    case 401:
        return unauthorized_;
    case 403:
        return forbidden_;
    case 404:
        return notFound_;
    case 409:
        return conflict_;
    case 422:
        return validation_;
    case 429:
        return throttled_;
    default:
        return unknown_;
    }
}

bool NembrixErrorText::looksTechnical(const QString &message)
{
    const QString lower = message.toLower();
    if (lower == u"server error" || lower == u"unauthenticated."
        || lower == u"the given data was invalid.")
        return true;
    if (lower.startsWith(u"no query results for model"))
        return true;
    if (lower.contains(u"exception") || lower.contains(u"sqlstate") || lower.contains(u"stack trace"))
        return true;
    // Characters, not UTF-16 units: a message of emoji is no longer than its letters.
    qsizetype characters = 0;
    for (QChar c : lower)
        characters += c.isLowSurrogate() ? 0 : 1;
    return characters > maxMessageLength;
}

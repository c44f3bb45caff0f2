#include "nembrix_kit/api/nembrix_error_text.h"

#include "nembrix_kit/api/nembrix_api_exception.h"

#include <QStringList>

namespace {
constexpr qsizetype kMaxMessageLength = 300;
}

bool NembrixErrorText::looksTechnical(const QString &message) {
    const QString lower = message.toLower();
    return lower == QLatin1String("server error") || lower == QLatin1String("unauthenticated.")
        || lower == QLatin1String("the given data was invalid.")
        || lower.startsWith(QLatin1String("no query results for model"))
        || lower.contains(QLatin1String("exception")) || lower.contains(QLatin1String("sqlstate"))
        || lower.contains(QLatin1String("stack trace")) || message.size() > kMaxMessageLength;
}

QString NembrixErrorText::of(const std::exception_ptr &error) const {
    if (!error) return unknown;
    try {
        std::rethrow_exception(error);
    } catch (const NembrixApiException &e) {
        return of(e);
    } catch (...) {
        return unknown;
    }
}

QString NembrixErrorText::of(const std::exception &error) const {
    if (const auto *api = dynamic_cast<const NembrixApiException *>(&error)) return of(*api);
    return unknown;
}

QString NembrixErrorText::of(const NembrixApiException &error) const {
    switch (error.failure) {
    case NembrixApiFailure::offline: return offline;
    case NembrixApiFailure::timeout: return timeout;
    case NembrixApiFailure::invalidResponse: return server;
    case NembrixApiFailure::http: break;
    }
    const int status = error.status.value_or(0);
    if (status >= 500) return server;
    if (status == 426) return upgrade;
    if (status == 422) {
        QStringList texts;
        for (const QStringList &list : error.errors)
            for (const QString &text : list)
                if (!text.trimmed().isEmpty()) texts << text;
        if (!texts.isEmpty()) return texts.join(QLatin1Char('\n'));
    }
    // A blank message is no sentence at all: the status text stands in for it.
    if (status != 401 && error.message && !error.message->trimmed().isEmpty()
        && !looksTechnical(*error.message))
        return *error.message;
    switch (status) {
    case 401: return unauthorized;
    case 403: return forbidden;
    case 404: return notFound;
    case 409: return conflict;
    case 422: return validation;
    case 429: return throttled;
    default: return unknown;
    }
}

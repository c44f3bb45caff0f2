#include "nembrix_ai/l10n/app_auth_localizations.h"

#include "nembrix_kit/api/nembrix_api_exception.h"
#include "toolkit/durations.h"
#include "toolkit/json.h"

#include <algorithm>
#include <limits>

namespace {

const NembrixApiException *apiCause(const NembrixAuthFailure &failure, std::optional<NembrixApiException> &holder) {
    if (!failure.cause) return nullptr;
    try {
        std::rethrow_exception(failure.cause);
    } catch (const NembrixApiException &e) {
        holder = e;
        return &*holder;
    } catch (...) {
    }
    return nullptr;
}

const Json *bodyMap(const NembrixApiException &e) {
    const Json *body = std::get_if<Json>(&e.body);
    return body && body->is_object() ? body : nullptr;
}

} // namespace

AppAuthLocalizations::AppAuthLocalizations(const QString &languageCode)
    : NembrixAuthLocalizations(languageCode), strings_(languageCode) {}

std::optional<QString> AppAuthLocalizations::reasonOf(const NembrixAuthFailure &failure) {
    std::optional<NembrixApiException> holder;
    const NembrixApiException *cause = apiCause(failure, holder);
    if (!cause) return std::nullopt;
    const Json *body = bodyMap(*cause);
    if (!body) return std::nullopt;
    const Json *data = toolkit::json::member(*body, "data");
    const Json &from = data && data->is_object() ? *data : *body;
    return toolkit::json::stringMember(from, "reason");
}

NembrixAuthFailure AppAuthLocalizations::throttled(const NembrixAuthFailure &failure) {
    std::optional<std::chrono::milliseconds> retryAfter = failure.retryAfter;
    std::optional<NembrixApiException> holder;
    const NembrixApiException *cause = apiCause(failure, holder);
    if (!retryAfter && cause) {
        if (cause->retryAfter) {
            retryAfter = toolkit::saturatedMillis(*cause->retryAfter);
        } else if (const Json *body = bodyMap(*cause)) {
            // "data"."retry_after" first; a present but unusable value there is not replaced.
            const Json *value = nullptr;
            const Json *data = toolkit::json::member(*body, "data");
            const Json *error = toolkit::json::member(*body, "error");
            if (data && data->is_object() && toolkit::json::member(*data, "retry_after"))
                value = toolkit::json::member(*data, "retry_after");
            else if (error && error->is_object())
                value = toolkit::json::member(*error, "retry_after");
            if (value && value->is_number_integer()) {
                const qint64 seconds = value->is_number_unsigned()
                                           ? static_cast<qint64>(std::min<std::uint64_t>(
                                                 value->get<std::uint64_t>(), std::numeric_limits<qint64>::max()))
                                           : value->get<qint64>();
                retryAfter = toolkit::saturatedMillis(std::chrono::seconds(seconds));
            }
        }
    }
    NembrixAuthFailure result;
    result.reason = NembrixAuthFailureReason::throttled;
    result.status = failure.status;
    result.httpStatus = failure.httpStatus;
    result.cause = failure.cause;
    result.retryAfter = retryAfter;
    return result;
}

std::optional<QString> AppAuthLocalizations::failure(const NembrixAuthFailure &failure, const QString &product) const {
    const QString status = failure.status.value_or(QString());
    if (status == QLatin1String("invite_only")) return strings_.authInviteOnly();
    if (status == QLatin1String("registration_closed")) return strings_.authRegistrationClosed();
    if (status == QLatin1String("rate_limited") || status == QLatin1String("throttled"))
        return NembrixAuthLocalizations::failure(throttled(failure), product);
    if (status == QLatin1String("denied")) {
        const auto reason = reasonOf(failure);
        if (reason == QLatin1String("two_factor")) return strings_.authTwoFactor();
        if (reason == QLatin1String("not_allowed")) return strings_.authNotAllowed();
        if (reason == QLatin1String("commerce_off")) return strings_.authCommerceOff();
        if (reason == QLatin1String("inactive")) {
            NembrixAuthFailure inactive;
            inactive.reason = NembrixAuthFailureReason::inactive;
            inactive.status = QStringLiteral("inactive");
            inactive.httpStatus = failure.httpStatus;
            inactive.cause = failure.cause;
            return NembrixAuthLocalizations::failure(inactive, product);
        }
    }
    bool tooMany = failure.httpStatus == 429;
    if (!tooMany) {
        std::optional<NembrixApiException> holder;
        const NembrixApiException *cause = apiCause(failure, holder);
        tooMany = cause && cause->status == 429;
    }
    if (tooMany) return NembrixAuthLocalizations::failure(throttled(failure), product);
    return NembrixAuthLocalizations::failure(failure, product);
}

std::shared_ptr<const AppAuthLocalizations> AppAuthLocalizationsDelegate::load(const QLocale &locale) {
    static const QStringList supported = {"ar", "de", "en", "es", "et", "fi", "fr", "pl", "tr"};
    QString code = QLocale::languageToCode(locale.language());
    if (!supported.contains(code)) code = QStringLiteral("en");
    return std::make_shared<const AppAuthLocalizations>(code);
}

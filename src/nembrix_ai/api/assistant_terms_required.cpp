#include "nembrix_ai/api/assistant_terms_required.h"

#include "nembrix_kit/api/nembrix_api_exception.h"
#include "toolkit/json.h"

std::optional<AssistantTermsRequired> AssistantTermsRequired::of(const NembrixApiException &error) {
    if (error.status != 409) return std::nullopt;
    const Json *body = std::get_if<Json>(&error.body);
    if (!body) return std::nullopt;
    const Json *inner = toolkit::json::member(*body, "error");
    if (!inner || !inner->is_object()) return std::nullopt;
    if (toolkit::json::stringMember(*inner, "code") != QStringLiteral("terms_required")) return std::nullopt;
    auto token = toolkit::json::trimmedStringMember(*inner, "continue_token");
    if (!token) return std::nullopt;
    return AssistantTermsRequired{std::move(*token), toolkit::json::trimmedStringMember(*inner, "terms_url"),
                                  toolkit::json::trimmedStringMember(*inner, "terms_version")};
}

std::optional<AssistantTermsRequired> AssistantTermsRequired::of(const std::exception &error) {
    if (const auto *api = dynamic_cast<const NembrixApiException *>(&error)) return of(*api);
    return std::nullopt;
}

QString AssistantTermsRequired::toString() const {
    return QStringLiteral("AssistantTermsRequired(version: ") + termsVersion.value_or(QStringLiteral("null"))
           + QLatin1Char(')');
}

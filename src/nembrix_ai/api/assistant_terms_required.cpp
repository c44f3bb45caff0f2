#include "nembrix_ai/api/assistant_terms_required.h"

#include "nembrix_kit/api/nembrix_api_exception.h"
#include "toolkit/json.h"

namespace {

std::optional<QString> trimmedText(const Json &object, std::string_view key) {
    const auto text = toolkit::json::stringMember(object, key);
    if (!text) return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

} // namespace

std::optional<AssistantTermsRequired> AssistantTermsRequired::of(const NembrixApiException &error) {
    if (error.status != 409) return std::nullopt;
    const Json *body = std::get_if<Json>(&error.body);
    if (!body) return std::nullopt;
    const Json *inner = toolkit::json::member(*body, "error");
    if (!inner || !inner->is_object()) return std::nullopt;
    if (toolkit::json::stringMember(*inner, "code") != QStringLiteral("terms_required")) return std::nullopt;
    auto token = trimmedText(*inner, "continue_token");
    if (!token) return std::nullopt;
    return AssistantTermsRequired{std::move(*token), trimmedText(*inner, "terms_url"),
                                  trimmedText(*inner, "terms_version")};
}

std::optional<AssistantTermsRequired> AssistantTermsRequired::of(const std::exception &error) {
    if (const auto *api = dynamic_cast<const NembrixApiException *>(&error)) return of(*api);
    return std::nullopt;
}

QString AssistantTermsRequired::toString() const {
    return QStringLiteral("AssistantTermsRequired(version: ") + termsVersion.value_or(QStringLiteral("null"))
           + QLatin1Char(')');
}

#include "nembrix_auth/api/nembrix_auth_server_config.h"

#include <limits>

namespace {

// This reader is stricter than the assistant records': only true, the number 1 and the text "true".
bool flag(const Json *value) {
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number_integer()) return value->get<long long>() == 1;
    if (value->is_string()) return value->get<std::string>() == "true";
    return false;
}

} // namespace

QString toString(NembrixRegistrationMode mode) {
    switch (mode) {
    case NembrixRegistrationMode::open: return QStringLiteral("NembrixRegistrationMode.open");
    case NembrixRegistrationMode::inviteOnly: return QStringLiteral("NembrixRegistrationMode.inviteOnly");
    case NembrixRegistrationMode::closed: break;
    }
    return QStringLiteral("NembrixRegistrationMode.closed");
}

NembrixAuthServerConfig NembrixAuthServerConfig::fromJson(const Json &json) {
    using toolkit::json::member;
    using toolkit::json::trimmedString;
    NembrixAuthServerConfig config;
    static const Json emptyMap = Json::object();
    const Json *productMember = member(json, "product");
    const Json &product = productMember && productMember->is_object() ? *productMember : emptyMap;
    const Json *providers = member(json, "providers");
    const Json *googleMember = providers && providers->is_object() ? member(*providers, "google") : nullptr;
    const Json &google = googleMember && googleMember->is_object() ? *googleMember : emptyMap;

    config.productName = trimmedString(member(product, "name"));
    if (!config.productName) config.productName = trimmedString(member(json, "product_name"));

    if (const Json *registration = member(json, "registration")) {
        if ((registration->is_string() && registration->get<std::string>() == "open")
            || (registration->is_boolean() && registration->get<bool>()))
            config.registration = NembrixRegistrationMode::open;
        else if (registration->is_string() && registration->get<std::string>() == "invite_only")
            config.registration = NembrixRegistrationMode::inviteOnly;
    }

    const auto enabled = [providers](const char *name) {
        if (!providers) return false;
        if (providers->is_array()) {
            for (const Json &entry : *providers)
                if (entry.is_string() && entry.get<std::string>() == name) return true;
            return false;
        }
        if (!providers->is_object()) return false;
        const Json *value = member(*providers, name);
        if (value && value->is_object()) value = member(*value, "enabled");
        return flag(value);
    };
    config.googleEnabled = enabled("google");
    config.googleServerClientId = trimmedString(member(google, "server_client_id"));
    config.googleIosClientId = trimmedString(member(google, "ios_client_id"));
    config.appleEnabled = enabled("apple");

    config.termsUrl = trimmedString(member(json, "terms_url"));
    config.privacyUrl = trimmedString(member(json, "privacy_url"));

    if (const Json *length = member(json, "password_min_length"); length && length->is_number_integer()) {
        if (length->is_number_unsigned()) {
            const auto value = length->get<unsigned long long>();
            if (value >= 1 && value <= static_cast<unsigned long long>(std::numeric_limits<int>::max()))
                config.passwordMinLength = static_cast<int>(value);
        } else {
            const auto value = length->get<long long>();
            if (value >= 1 && value <= std::numeric_limits<int>::max()) config.passwordMinLength = static_cast<int>(value);
        }
    }
    return config;
}

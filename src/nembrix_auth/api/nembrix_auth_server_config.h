#pragma once
// The service's sign-in configuration, as its config call answers it.

#include "toolkit/json.h"

#include <QString>

#include <optional>

enum class NembrixRegistrationMode { open, inviteOnly, closed };
QString toString(NembrixRegistrationMode mode);

struct NembrixAuthServerConfig {
    std::optional<QString> productName;
    NembrixRegistrationMode registration = NembrixRegistrationMode::closed;
    bool googleEnabled = false;
    std::optional<QString> googleServerClientId;
    std::optional<QString> googleIosClientId;
    bool appleEnabled = false;
    std::optional<QString> termsUrl;
    std::optional<QString> privacyUrl;
    int passwordMinLength = 8;

    // Never fails: what is missing or unusable takes its default.
    static NembrixAuthServerConfig fromJson(const Json &json);
};

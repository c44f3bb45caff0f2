#pragma once
// The service's demand that the user accept new terms before a call may go through.

#include <QString>

#include <exception>
#include <optional>

class NembrixApiException;

struct AssistantTermsRequired {
    QString continueToken; // trimmed, never empty
    std::optional<QString> termsUrl;
    std::optional<QString> termsVersion;

    // The demand carried by a refusal: status 409, an "error" object whose code is exactly
    // "terms_required" and whose continue token is non-blank text. Anything else gives none.
    static std::optional<AssistantTermsRequired> of(const NembrixApiException &error);
    static std::optional<AssistantTermsRequired> of(const std::exception &error);

    // "AssistantTermsRequired(version: <version or null>)"; the token is left out.
    QString toString() const;
};

#pragma once
// The assistant interface's refusals: its nested error body re-read into a
// NembrixApiException, and predicates that name the service's refusals.

#include "nembrix_kit/api/nembrix_api_exception.h"
#include "nembrix_kit/api/nembrix_http.h"

#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

class AssistantErrors {
public:
    AssistantErrors() = delete;

    // The failure re-read from a body of the form {"error": {code, message, errors, ...}};
    // any other body gives the exception back unchanged.
    static NembrixApiException normalize(const NembrixApiException &exception);
    // The failure of a refused streamed call (always a POST).
    static NembrixApiException fromResponse(const NembrixResponse &response, const QUrl &uri);

    // Each is false (none) for anything that is not a NembrixApiException.
    static bool isFreeLimitReached(const std::exception &error);
    static std::optional<QString> freeLimitScope(const std::exception &error); // untrimmed
    static bool isInsufficientBalance(const std::exception &error);
    static bool isApprovalClosed(const std::exception &error);
    static bool isConversationBusy(const std::exception &error);
    static bool isNothingToUndo(const std::exception &error);
    static bool isModelNoVision(const std::exception &error);
    static bool isTranscriptionUnavailable(const std::exception &error);

    // The same for a caught failure of any type.
    static bool isFreeLimitReached(const std::exception_ptr &error);
    static std::optional<QString> freeLimitScope(const std::exception_ptr &error);
    static bool isInsufficientBalance(const std::exception_ptr &error);
    static bool isApprovalClosed(const std::exception_ptr &error);
    static bool isConversationBusy(const std::exception_ptr &error);
    static bool isNothingToUndo(const std::exception_ptr &error);
    static bool isModelNoVision(const std::exception_ptr &error);
    static bool isTranscriptionUnavailable(const std::exception_ptr &error);
};

#include "nembrix_ai/api/assistant_errors.h"

#include "nembrix_kit/api/nembrix_api_client.h"
#include "toolkit/json.h"

namespace {

const Json *errorObject(const NembrixDecoded &body) {
    const Json *map = std::get_if<Json>(&body);
    if (!map) return nullptr;
    const Json *inner = toolkit::json::member(*map, "error");
    if (!inner || !inner->is_object()) return nullptr;
    return inner;
}

// The exception's code and status after normalization, or none for other errors.
struct Seen {
    std::optional<QString> code;
    std::optional<int> status;
};

std::optional<Seen> seen(const std::exception &error) {
    const auto *api = dynamic_cast<const NembrixApiException *>(&error);
    if (!api) return std::nullopt;
    const NembrixApiException normalized = AssistantErrors::normalize(*api);
    return Seen{normalized.code, normalized.status};
}

bool hasCode(const std::exception &error, const char *code) {
    const auto s = seen(error);
    return s && s->code == QLatin1String(code);
}

template <typename R>
R onCaught(const std::exception_ptr &error, R (*predicate)(const std::exception &), R none) {
    if (!error) return none;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return predicate(e);
    } catch (...) {
        return none;
    }
}

} // namespace

NembrixApiException AssistantErrors::normalize(const NembrixApiException &exception) {
    const Json *error = errorObject(exception.body);
    if (!error) return exception;

    NembrixApiException out;
    out.failure = exception.failure;
    out.status = exception.status;
    out.body = exception.body;
    out.method = exception.method;
    out.uri = exception.uri;
    out.retryAfter = exception.retryAfter;
    out.cause = exception.cause;
    out.causeText = exception.causeText;
    out.sentCredential = exception.sentCredential;

    out.errors = exception.errors;
    if (const Json *fields = toolkit::json::member(*error, "errors"); fields && fields->is_object()) {
        for (const auto &item : fields->items()) {
            const Json &value = item.value();
            QStringList texts;
            if (value.is_array()) {
                for (const Json &element : value) texts.append(toolkit::json::textOf(element));
            } else if (!value.is_null()) {
                texts.append(toolkit::json::textOf(value));
            }
            out.errors.insert(QString::fromStdString(item.key()), texts);
        }
    }
    out.code = toolkit::json::trimmedStringMember(*error, "code");
    if (!out.code) out.code = exception.code;
    out.message = toolkit::json::trimmedStringMember(*error, "message");
    if (!out.message) out.message = exception.message;
    return out;
}

NembrixApiException AssistantErrors::fromResponse(const NembrixResponse &response, const QUrl &uri) {
    NembrixApiException error;
    error.failure = NembrixApiFailure::http;
    error.status = response.status;
    error.body = response.decoded();
    error.method = QStringLiteral("POST");
    error.uri = uri;
    // The kit's reading of Retry-After: whole seconds only, an HTTP date gives none.
    error.retryAfter = NembrixApiClient::errorFor(response, error.method, uri).retryAfter;
    return normalize(error);
}

bool AssistantErrors::isFreeLimitReached(const std::exception &error) {
    return hasCode(error, "free_limit_reached");
}

std::optional<QString> AssistantErrors::freeLimitScope(const std::exception &error) {
    const auto *api = dynamic_cast<const NembrixApiException *>(&error);
    if (!api) return std::nullopt;
    const Json *inner = errorObject(api->body);
    if (!inner) return std::nullopt;
    auto scope = toolkit::json::stringMember(*inner, "scope");
    if (!scope || scope->isEmpty()) return std::nullopt;
    return scope;
}

bool AssistantErrors::isInsufficientBalance(const std::exception &error) {
    const auto s = seen(error);
    if (!s || s->code == QLatin1String("free_limit_reached")) return false;
    return s->code == QLatin1String("insufficient_balance") || s->status == 402;
}

bool AssistantErrors::isApprovalClosed(const std::exception &error) {
    const auto s = seen(error);
    return s && (s->code == QLatin1String("approval_closed") || (s->status == 409 && !s->code));
}

bool AssistantErrors::isConversationBusy(const std::exception &error) {
    return hasCode(error, "conversation_busy");
}

bool AssistantErrors::isNothingToUndo(const std::exception &error) { return hasCode(error, "nothing_to_undo"); }

bool AssistantErrors::isModelNoVision(const std::exception &error) { return hasCode(error, "model_no_vision"); }

bool AssistantErrors::isTranscriptionUnavailable(const std::exception &error) {
    const auto s = seen(error);
    return s && (s->code == QLatin1String("transcription_unavailable") || (s->status == 503 && !s->code));
}

bool AssistantErrors::isFreeLimitReached(const std::exception_ptr &e) {
    return onCaught<bool>(e, &AssistantErrors::isFreeLimitReached, false);
}
std::optional<QString> AssistantErrors::freeLimitScope(const std::exception_ptr &e) {
    return onCaught<std::optional<QString>>(e, &AssistantErrors::freeLimitScope, std::nullopt);
}
bool AssistantErrors::isInsufficientBalance(const std::exception_ptr &e) {
    return onCaught<bool>(e, &AssistantErrors::isInsufficientBalance, false);
}
bool AssistantErrors::isApprovalClosed(const std::exception_ptr &e) {
    return onCaught<bool>(e, &AssistantErrors::isApprovalClosed, false);
}
bool AssistantErrors::isConversationBusy(const std::exception_ptr &e) {
    return onCaught<bool>(e, &AssistantErrors::isConversationBusy, false);
}
bool AssistantErrors::isNothingToUndo(const std::exception_ptr &e) {
    return onCaught<bool>(e, &AssistantErrors::isNothingToUndo, false);
}
bool AssistantErrors::isModelNoVision(const std::exception_ptr &e) {
    return onCaught<bool>(e, &AssistantErrors::isModelNoVision, false);
}
bool AssistantErrors::isTranscriptionUnavailable(const std::exception_ptr &e) {
    return onCaught<bool>(e, &AssistantErrors::isTranscriptionUnavailable, false);
}

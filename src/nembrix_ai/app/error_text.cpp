#include "nembrix_ai/app/error_text.h"

#include "nembrix_ai/api/assistant_errors.h"
#include "nembrix_ai/api/attachment_rules.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_auth/l10n/nembrix_auth_localizations.h"

namespace {

// `Error` is std::exception or std::exception_ptr; the predicates and the
// general texts take both.
template <typename Error>
QString textOf(const QWidget *context, const Error &error, const AttachmentRejected *rejected) {
    const AppStrings strings = AppStrings::of(context);
    if (rejected) {
        switch (rejected->problem) {
        case AttachmentProblem::tooLarge: return strings.attachTooLarge();
        case AttachmentProblem::unreadable: return strings.attachUnreadable();
        case AttachmentProblem::notImage: break;
        }
        return strings.attachNotImage();
    }
    if (AssistantErrors::isApprovalClosed(error)) return strings.approvalClosed();
    if (AssistantErrors::isConversationBusy(error)) return strings.conversationBusy();
    if (AssistantErrors::isNothingToUndo(error)) return strings.nothingToUndo();
    if (AssistantErrors::isFreeLimitReached(error))
        return strings.freeLimit(AssistantErrors::freeLimitScope(error).value_or(QString()));
    return NembrixAuthLocalizations::of(context)->errorText().of(error);
}

} // namespace

QString errorTextOf(const QWidget *context, const std::exception_ptr &error) {
    const AttachmentRejected *rejected = nullptr;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const AttachmentRejected &e) {
            // The exception object lives as long as `error`, which outlives this call.
            rejected = &e;
        } catch (...) {
        }
    }
    return textOf(context, error, rejected);
}

QString errorTextOf(const QWidget *context, const std::exception &error) {
    return textOf(context, error, dynamic_cast<const AttachmentRejected *>(&error));
}

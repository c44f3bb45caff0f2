/*
 * Works out an attachment's kind and progress from its fields on each call, so no stored state can
 * fall out of step.
 */
#include "nembrix_ai/features/chat/pending_attachment.h"

bool PendingAttachment::isImage() const {
    const QString lower = name.toLower();
    for (const char *extension : {".jpg", ".jpeg", ".png", ".webp", ".gif"})
        if (lower.endsWith(QLatin1String(extension))) return true;
    return false;
}

std::optional<AttachmentProblem> PendingAttachment::rejection() const {
    if (!error) return std::nullopt;
    try {
        // An exception_ptr hides its type; rethrowing lets the catch clauses sort it.
        std::rethrow_exception(error);
    } catch (const AttachmentRejected &rejected) {
        return rejected.problem;
    } catch (...) {
    }
    return std::nullopt;
}

PendingAttachment::State PendingAttachment::state() const {
    // An empty rejection() means failed only because `error` is known to be set here.
    if (error) return rejection() ? State::rejected : State::failed;
    if (uploaded) return State::uploaded;
    if (deferred) return State::waiting;
    return State::uploading;
}

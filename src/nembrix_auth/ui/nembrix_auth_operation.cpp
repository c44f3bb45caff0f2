/*
 * Takes the end of a page's operation to what the user sees and on to the scope.
 * nembrixFinishOperation awaits the operation and splits its outcome: a failure goes to the page's
 * failed callback and stops there, anything else goes through otherwise and may then reach the
 * scope's handler. nembrixKeepFailure builds that pair of callbacks around a failure the page
 * stores, and the page's show callback can paint it with nembrixShowFailure.
 */
#include "nembrix_auth/ui/nembrix_auth_operation.h"

#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "nembrix_auth/state/nembrix_auth_controller.h"
#include "nembrix_auth/ui/nembrix_auth_controls.h"
#include "nembrix_auth/ui/nembrix_auth_scope.h"

#include <QPointer>
#include <QWidget>

bool nembrixMayStart(const NembrixAuthScope &scope) {
    const NembrixAuthController *controller = scope.controller();
    return controller && !controller->busy();
}

std::optional<NembrixAuthFailure> nembrixFailureIn(const NembrixAuthOutcome &outcome) {
    if (const auto *failure = std::get_if<NembrixAuthFailure>(&outcome)) return *failure;
    return std::nullopt;
}

void nembrixShowFailure(const NembrixAuthLocalizations &texts, const std::optional<NembrixAuthFailure> &failure,
                        const QString &productName, NembrixAuthMessage *banner,
                        std::initializer_list<NembrixServiceField> fields, bool weakAtPasswordField) {
    // With the flag set and reason weakPassword, the banner is hidden and the failure text goes to
    // the field keyed "password"; other fields still get their own fieldError. Without the flag
    // the same failure fills the banner.
    const bool weak = weakAtPasswordField && failure && failure->reason == NembrixAuthFailureReason::weakPassword;
    std::optional<QString> text;
    if (failure) text = texts.failure(*failure, productName);
    const bool shown = text && !weak;
    banner->setMessage(shown ? *text : QString(), true);
    banner->setVisible(shown);
    for (const NembrixServiceField &f : fields) {
        if (!f.field) continue;
        const QString key = QString::fromLatin1(f.key);
        if (weak && key == QLatin1String("password"))
            f.field->setServiceError(text);
        else
            f.field->setServiceError(failure ? failure->fieldError(key) : std::nullopt);
    }
}

NembrixOperationEnd nembrixKeepFailure(std::optional<NembrixAuthFailure> &kept, std::function<void()> show,
                                       std::function<bool(NembrixAuthOutcome &)> then) {
    // The callbacks hold kept by reference, so it must outlive them or they must not run;
    // nembrixFinishOperation checks the page before calling either.
    NembrixOperationEnd end;
    end.failed = [&kept, show](const NembrixAuthFailure &failure) {
        kept = failure;
        show();
    };
    end.otherwise = [&kept, show, then](NembrixAuthOutcome &outcome) {
        // Cleared and shown before then runs, so a then that writes to the page is not overwritten
        // by show.
        kept.reset();
        show();
        return !then || then(outcome);
    };
    return end;
}

QCoro::Task<> nembrixFinishOperation(QWidget *page, const NembrixAuthScope &scope,
                                     QCoro::Task<NembrixAuthOutcome> operation, NembrixOperationEnd end) {
    // The page can be deleted during the await, and a raw pointer would not tell.
    QPointer<QWidget> self(page);
    NembrixAuthOutcome outcome = co_await std::move(operation);
    // A signed outcome may already have torn the flow down.
    if (!self) co_return;
    if (const auto *failure = std::get_if<NembrixAuthFailure>(&outcome)) {
        if (end.failed) end.failed(*failure);
        co_return;
    }
    // A false return means the page has dealt with the outcome itself, so the scope never hears of
    // it.
    if (end.otherwise && !end.otherwise(outcome)) co_return;
    QWidget *context = page;
    co_await nembrixHandOutcome(scope, context, outcome);
}

QCoro::Task<> nembrixHandOutcome(const NembrixAuthScope &scope, QWidget *page, NembrixAuthOutcome outcome) {
    // A copy: the scope's handler may be replaced while this one runs.
    NembrixAuthScope::OutcomeHandler handler = scope.onOutcome();
    if (!handler) co_return;
    co_await handler(page, outcome);
}

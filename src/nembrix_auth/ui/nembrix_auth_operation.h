#pragma once
// How an account page ends an operation it started and shows what the service
// refused, so that every page keeps the same lifetime and display rules.

#include "nembrix_auth/api/nembrix_auth_failure.h"
#include "nembrix_auth/api/nembrix_auth_outcome.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <initializer_list>
#include <optional>

class NembrixAuthLocalizations;
class NembrixAuthMessage;
class NembrixAuthScope;
class NembrixFormField;
class QWidget;

// Whether a page may start an operation now: one at a time, so that the keyboard's action key
// pressed again while a request is on its way sends nothing more.
bool nembrixMayStart(const NembrixAuthScope &scope);

// The failure an outcome is, or none.
std::optional<NembrixAuthFailure> nembrixFailureIn(const NembrixAuthOutcome &outcome);

// A field and the key of the service's messages for it.
struct NembrixServiceField {
    NembrixFormField *field; // none: passed over
    const char *key;
};

// Shows `failure` (none clears it all): its text in `banner`, and at each field the
// service's message for its key. With `weakAtPasswordField`, a weak password is told
// at the "password" field instead of in the banner.
void nembrixShowFailure(const NembrixAuthLocalizations &texts, const std::optional<NembrixAuthFailure> &failure,
                        const QString &productName, NembrixAuthMessage *banner,
                        std::initializer_list<NembrixServiceField> fields, bool weakAtPasswordField = false);

// What a page does with the end of an operation it started.
struct NembrixOperationEnd {
    // The operation failed: keep the failure and show it.
    std::function<void(const NembrixAuthFailure &)> failed;
    // Any other outcome: put the page right for it (it may fill the outcome in);
    // true hands it on to the scope's outcome handler (unset: always handed on).
    std::function<bool(NembrixAuthOutcome &)> otherwise;
};

// The usual end: a failure is kept in `kept` and shown by `show`; any other outcome
// clears it, is shown, then goes through `then` (unset: handed on). `kept` is touched
// only while its page is there.
NembrixOperationEnd nembrixKeepFailure(std::optional<NembrixAuthFailure> &kept, std::function<void()> show,
                                       std::function<bool(NembrixAuthOutcome &)> then = {});

// Awaits `operation` for `page`; nothing more happens when the page is gone by
// then, else `end` runs and, where it says so, the scope's handler.
QCoro::Task<> nembrixFinishOperation(QWidget *page, const NembrixAuthScope &scope,
                                     QCoro::Task<NembrixAuthOutcome> operation, NembrixOperationEnd end);

// Hands `outcome` to the scope's outcome handler, when there is one.
QCoro::Task<> nembrixHandOutcome(const NembrixAuthScope &scope, QWidget *page, NembrixAuthOutcome outcome);

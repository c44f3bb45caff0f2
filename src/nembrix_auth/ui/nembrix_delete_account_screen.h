#pragma once
// The page on which a signed-in user deletes the account: a full page with an
// app bar, pushed by the settings. The service either deletes at once (the
// controller signs the user out first) or mails a confirmation link.

#include "nembrix_auth/api/nembrix_auth_failure.h"
#include "nembrix_auth/api/nembrix_auth_outcome.h"

#include <QCoroTask>
#include <QDate>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class NembrixAuthController;
class NembrixAuthLocalizations;
class NembrixAuthMessage;
class NembrixPasswordField;
class NembrixSubmitButton;
class QCheckBox;
class QLabel;
class QToolButton;

class NembrixDeleteAccountScreen : public QWidget {
    Q_OBJECT
public:
    // `paidProducts`: subscriptions the whole-account deletion cancels;
    // `affectedProducts`: the other apps whose accounts go with it;
    // `paidUntil`: kept for the caller, by position in `paidProducts`.
    // `onDeleted` runs after an immediate deletion, once the user is signed out.
    // Texts and theme are read from `parent` at construction.
    NembrixDeleteAccountScreen(NembrixAuthController *controller, QString productName, NembrixDeleteScope scope,
                               QStringList paidProducts, QStringList affectedProducts, QList<QDate> paidUntil,
                               bool hasPassword, std::function<void()> onDeleted, QWidget *parent);
    ~NembrixDeleteAccountScreen() override;

    NembrixDeleteScope scope() const { return scope_; }
    const QString &productName() const { return productName_; }
    const QStringList &paidProducts() const { return paidProducts_; }
    const QStringList &affectedProducts() const { return affectedProducts_; }
    const QList<QDate> &paidUntil() const { return paidUntil_; }
    bool hasPassword() const { return hasPassword_; }

    bool confirmed() const { return confirmed_; }
    bool paidConfirmed() const { return paidConfirmed_; }
    bool isDone() const { return done_; }
    bool isLinkSent() const { return linkSent_; }
    const std::optional<NembrixAuthFailure> &lastFailure() const { return lastFailure_; }
    bool canDelete() const;

    // What the delete button does: checks the form, then asks the controller.
    void deleteAccount();

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool wholeAccount() const { return scope_ == NembrixDeleteScope::everywhere; }
    void refresh();
    void showFailure();
    QCoro::Task<> deleteAfter(QCoro::Task<NembrixAuthOutcome> operation);

    QPointer<NembrixAuthController> controller_;
    QString productName_;
    NembrixDeleteScope scope_;
    QStringList paidProducts_, affectedProducts_;
    QList<QDate> paidUntil_;
    bool hasPassword_;
    std::function<void()> onDeleted_;
    std::shared_ptr<const NembrixAuthLocalizations> texts_;

    QToolButton *back_;
    QWidget *form_;
    NembrixAuthMessage *note_;
    NembrixAuthMessage *banner_;
    NembrixPasswordField *password_ = nullptr;
    QCheckBox *confirm_;
    QCheckBox *paidConfirm_ = nullptr;
    NembrixSubmitButton *delete_;

    bool confirmed_ = false;
    bool paidConfirmed_ = false;
    bool done_ = false;
    bool linkSent_ = false;
    bool requestInFlight_ = false;
    std::optional<NembrixAuthFailure> lastFailure_;
};

#pragma once
// The second step of a sign-in: a code from an authenticator app or one the
// service sent, or one of the saved recovery codes; a sent code can be sent again.
// Construct it with a parent inside a NembrixAuthScope (the flow's navigator).

#include "nembrix_auth/api/nembrix_auth_failure.h"
#include "nembrix_auth/api/nembrix_auth_outcome.h"

#include <QCoroTask>
#include <QWidget>

#include <memory>
#include <optional>

class NembrixAuthLocalizations;
class NembrixAuthMessage;
class NembrixAuthPage;
class NembrixAuthScope;
class NembrixFormField;
class NembrixSubmitButton;
class QPushButton;
class QValidator;

class NembrixTwoFactorScreen : public QWidget {
    Q_OBJECT
public:
    NembrixTwoFactorScreen(NembrixAuthTwoFactorRequired challenge, QWidget *parent);
    ~NembrixTwoFactorScreen() override;

    const NembrixAuthTwoFactorRequired &challenge() const { return challenge_; }
    bool useRecovery() const { return useRecovery_; }
    const std::optional<NembrixAuthFailure> &lastFailure() const { return lastFailure_; }
    bool resent() const { return resent_; }
    // The line under the title for the current mode.
    QString subtitle() const;

    void submit();
    void resend();
    void toggleRecovery();

private:
    void refresh();
    void applyMode();
    void showNote();
    QCoro::Task<> submitAfter(QCoro::Task<NembrixAuthOutcome> operation);
    QCoro::Task<> resendAfter(QCoro::Task<NembrixAuthOutcome> operation);

    NembrixAuthTwoFactorRequired challenge_;
    NembrixAuthScope &scope_;
    std::shared_ptr<const NembrixAuthLocalizations> texts_;
    NembrixAuthPage *page_;
    NembrixAuthMessage *note_;
    NembrixFormField *code_;
    QValidator *digits_;
    NembrixSubmitButton *submit_;
    QPushButton *resend_;
    QPushButton *toggle_;
    bool useRecovery_ = false;
    bool resent_ = false;
    std::optional<NembrixAuthFailure> lastFailure_;
};

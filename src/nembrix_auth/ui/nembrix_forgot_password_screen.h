#pragma once
// Asks for the e-mail address and has the service mail a reset link; once the
// service accepted, shows the same confirmation whether or not the account exists.
// Construct it with a parent inside a NembrixAuthScope (the flow's navigator).

#include "nembrix_auth/api/nembrix_auth_failure.h"
#include "nembrix_auth/api/nembrix_auth_outcome.h"

#include <QCoroTask>
#include <QWidget>

#include <memory>
#include <optional>

class NembrixAuthLocalizations;
class NembrixAuthPage;
class NembrixAuthMessage;
class NembrixAuthScope;
class NembrixFormField;
class NembrixSubmitButton;
class QPushButton;

class NembrixForgotPasswordScreen : public QWidget {
    Q_OBJECT
public:
    // `initialEmail`: the sign-in page's e-mail text as typed, valid or not.
    NembrixForgotPasswordScreen(const QString &initialEmail, QWidget *parent);
    ~NembrixForgotPasswordScreen() override;

    const std::optional<NembrixAuthFailure> &lastFailure() const { return lastFailure_; }
    bool sent() const { return sent_; }
    void submit();

private:
    void refresh();
    void showState();

    NembrixAuthScope &scope_;
    std::shared_ptr<const NembrixAuthLocalizations> texts_;
    NembrixAuthPage *page_;
    QWidget *form_;
    NembrixAuthMessage *banner_;
    NembrixFormField *email_;
    NembrixSubmitButton *submit_;
    QWidget *sentBox_;
    QPushButton *back_;
    std::optional<NembrixAuthFailure> lastFailure_;
    bool sent_ = false;
};

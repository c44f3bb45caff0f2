#pragma once
// The first page of the account flow: e-mail and password, Google and Apple, and
// the ways on to the forgotten-password and register pages.
// Construct it with a parent inside a NembrixAuthScope (the flow's navigator):
// it reads the scope, the texts and the theme at once.

#include "nembrix_auth/api/nembrix_auth_failure.h"
#include "nembrix_auth/api/nembrix_auth_outcome.h"

#include <QCoroTask>
#include <QWidget>

#include <optional>

class NembrixAuthLocalizations;
class NembrixAuthPage;
class NembrixAuthMessage;
class NembrixAuthScope;
class NembrixFormField;
class NembrixPasswordField;
class NembrixSocialSection;
class NembrixSubmitButton;
class QLabel;
class QPushButton;

class NembrixSignInScreen : public QWidget {
    Q_OBJECT
public:
    explicit NembrixSignInScreen(std::optional<QString> initialEmail, QWidget *parent);
    ~NembrixSignInScreen() override;

    const std::optional<NembrixAuthFailure> &lastFailure() const { return lastFailure_; }
    void submit();

private:
    void refresh();
    void socialSignIn(bool apple);
    void finish(QCoro::Task<NembrixAuthOutcome> operation);
    void showFailure();

    NembrixAuthScope &scope_;
    std::shared_ptr<const NembrixAuthLocalizations> texts_;
    NembrixAuthPage *page_;
    NembrixAuthMessage *banner_;
    NembrixFormField *email_;
    NembrixPasswordField *password_;
    QPushButton *forgot_;
    NembrixSubmitButton *submit_;
    NembrixSocialSection *social_;
    QWidget *registerRow_;
    QPushButton *registerLink_;
    std::optional<NembrixAuthFailure> lastFailure_;
};

#pragma once
// Saves a new password with the code of a reset e-mail. Opened from a reset link
// it already holds the link's token and shows no code field.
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
class NembrixPasswordField;
class NembrixSubmitButton;
class QPushButton;

class NembrixResetPasswordScreen : public QWidget {
    Q_OBJECT
public:
    NembrixResetPasswordScreen(std::optional<QString> token, std::optional<QString> email, QWidget *parent);
    ~NembrixResetPasswordScreen() override;

    const std::optional<NembrixAuthFailure> &lastFailure() const { return lastFailure_; }
    bool done() const { return done_; }
    bool hasToken() const { return hasToken_; }
    void submit();

private:
    void refresh();
    void showState();
    int minLength() const;

    NembrixAuthScope &scope_;
    std::shared_ptr<const NembrixAuthLocalizations> texts_;
    const bool hasToken_;
    const QString linkToken_;
    NembrixAuthPage *page_;
    QWidget *form_;
    NembrixAuthMessage *banner_;
    NembrixFormField *token_ = nullptr; // only without a link token
    NembrixFormField *email_;
    NembrixPasswordField *password_;
    NembrixPasswordField *confirm_;
    NembrixSubmitButton *submit_;
    QWidget *doneBox_;
    QPushButton *back_;
    std::optional<NembrixAuthFailure> lastFailure_;
    bool done_ = false;
};

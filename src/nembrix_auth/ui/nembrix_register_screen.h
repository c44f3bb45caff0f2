/*
 * Declares the widget that holds the registration form's input fields, its error displays and the
 * flags behind them. Form submission and social sign-in have separate entry points, while finish()
 * takes a task that yields a NembrixAuthOutcome, whatever call produced it.
 */
#pragma once
// Creates a new account: name, e-mail, password twice and the terms box.
// Construct it with a parent inside a NembrixAuthScope (the flow's navigator).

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
class NembrixLegalLinks;
class NembrixPasswordField;
class NembrixSocialSection;
class NembrixSubmitButton;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

class NembrixRegisterScreen : public QWidget {
    Q_OBJECT
public:
    explicit NembrixRegisterScreen(QWidget *parent);
    ~NembrixRegisterScreen() override;

    // Returns a reference into this screen, so a caller that needs the failure after the screen is
    // gone must copy it.
    const std::optional<NembrixAuthFailure> &lastFailure() const { return lastFailure_; }
    bool showsTermsError() const { return showTermsError_; }
    void submit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void socialSignIn(bool apple);
    void finish(QCoro::Task<NembrixAuthOutcome> operation);
    void showFailure();
    int minLength() const;

    // A reference is bound once at construction, so the scope has to outlive the screen.
    NembrixAuthScope &scope_;
    std::shared_ptr<const NembrixAuthLocalizations> texts_;
    NembrixAuthPage *page_;
    NembrixAuthMessage *banner_;
    NembrixFormField *name_;
    NembrixFormField *email_;
    NembrixPasswordField *password_;
    NembrixPasswordField *confirm_;
    QCheckBox *terms_;
    QLabel *termsError_;
    // Starts null, so code must check it before use; the pointers without an initialiser must be
    // set by the constructor.
    QLabel *termsLabel_ = nullptr;
    QVBoxLayout *legalBox_;
    NembrixLegalLinks *legal_ = nullptr;
    std::optional<QString> legalTerms_, legalPrivacy_;
    NembrixSubmitButton *submit_;
    NembrixSocialSection *social_;
    QPushButton *signInLink_;
    bool acceptTerms_ = false;
    bool showTermsError_ = false;
    std::optional<NembrixAuthFailure> lastFailure_;
};

#pragma once
// Asks the user to accept the terms of a product: the first use of a product with
// an existing account, or changed terms. Lists the other Nembrix products the
// account already uses and links to the terms and the privacy policy.
// Construct it with a parent inside a NembrixAuthScope.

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
class NembrixLegalLinks;
class NembrixSubmitButton;
class QPushButton;
class QVBoxLayout;

class NembrixTermsScreen : public QWidget {
    Q_OBJECT
public:
    NembrixTermsScreen(NembrixAuthTermsRequired terms, QWidget *parent);
    ~NembrixTermsScreen() override;

    const NembrixAuthTermsRequired &terms() const { return terms_; }
    const std::optional<NembrixAuthFailure> &lastFailure() const { return lastFailure_; }
    // The product the texts name: the requirement's, else the scope's.
    QString productName() const;
    // The addresses the legal links use.
    std::optional<QString> termsUrl() const;
    std::optional<QString> privacyUrl() const;

    void accept();

private:
    void refresh();
    void showFailure();
    QCoro::Task<> acceptAfter(QCoro::Task<NembrixAuthOutcome> operation);

    NembrixAuthTermsRequired terms_;
    NembrixAuthScope &scope_;
    std::shared_ptr<const NembrixAuthLocalizations> texts_;
    NembrixAuthPage *page_;
    NembrixAuthMessage *banner_;
    QVBoxLayout *legalBox_;
    NembrixLegalLinks *legal_ = nullptr;
    std::optional<QString> legalTerms_, legalPrivacy_;
    QWidget *actions_;
    NembrixSubmitButton *accept_;
    QPushButton *cancel_;
    QPushButton *backToSignIn_;
    std::optional<NembrixAuthFailure> lastFailure_;
};

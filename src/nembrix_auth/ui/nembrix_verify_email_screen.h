#pragma once
// The page that confirms the address of an account before its sign-in ends. With a code the
// user types the six digits (the code step does the work; this page shows it and routes what
// comes back); with a link the user is told to open the mail and may have it sent again.
// Construct it with a parent inside a NembrixAuthScope (the flow's navigator).

#include "nembrix_auth/api/nembrix_auth_outcome.h"
#include "nembrix_auth/state/nembrix_email_code_step.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class NembrixAuthLocalizations;
class NembrixAuthMessage;
class NembrixAuthPage;
class NembrixAuthScope;
class NembrixFormField;
class NembrixSubmitButton;
class NembrixVerifyLinkView;
class QPushButton;

// Where the page's countdowns take their time from; tests hand in their own.
struct NembrixVerifyEmailTiming {
    NembrixEmailCodeStep::Clock clock;                         // none: the system clock
    std::function<std::unique_ptr<NembrixTicker>()> makeTicker; // none: a one-second timer
};

class NembrixVerifyEmailScreen : public QWidget {
    Q_OBJECT
public:
    // `resendCooldown` is the wait between two mails in the link view (the flow passes 60 s).
    NembrixVerifyEmailScreen(NembrixAuthVerifyEmail outcome, std::chrono::milliseconds resendCooldown,
                             QWidget *parent, NembrixVerifyEmailTiming timing = {});
    ~NembrixVerifyEmailScreen() override;

    const NembrixAuthVerifyEmail &outcome() const { return outcome_; }
    std::chrono::milliseconds resendCooldown() const { return resendCooldown_; }
    // None when the service confirms by link from the start.
    NembrixEmailCodeStep *step() const { return step_.get(); }
    bool showsLinkView() const { return linkView_ != nullptr; }

    // Verify: checks the code and hands it to the step.
    void submit();

private:
    void buildCodeView();
    void showLinkView(bool sentOnOpen);
    void onChanged(const QString &text);
    void onStep();
    void refresh();
    void backToSignIn(const std::optional<QString> &message = std::nullopt);
    QCoro::Task<> submitCode(QString code);
    // Still on its navigator: answers that arrive after the page was left change nothing.
    bool isMounted() const;

    NembrixAuthScope &scope_;
    std::shared_ptr<const NembrixAuthLocalizations> texts_;
    NembrixAuthVerifyEmail outcome_;
    std::chrono::milliseconds resendCooldown_;
    NembrixVerifyEmailTiming timing_;
    std::unique_ptr<NembrixEmailCodeStep> step_;
    bool endHandled_ = false;

    // Code view.
    NembrixAuthPage *codePage_ = nullptr;
    NembrixAuthMessage *note_ = nullptr;
    NembrixFormField *code_ = nullptr;
    NembrixSubmitButton *verify_ = nullptr;
    QPushButton *resend_ = nullptr;
    QPushButton *differentEmail_ = nullptr;

    NembrixVerifyLinkView *linkView_ = nullptr;
};

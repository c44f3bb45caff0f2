#pragma once
// The account pages a signed-out user passes on the way to a signed-in session.
// Loads the service's sign-in configuration once (a waiting frame meanwhile, an
// error view with "Try again" when it fails), then runs its own navigator of
// account pages under the account theme and a NembrixAuthScope whose outcome
// handler is the flow's. The host removes the flow once the session is signed in.
// Construct it with its parent: the account theme is made from the theme there,
// and made again whenever the application's theme changes.

#include "nembrix_auth/api/nembrix_auth_config.h"
#include "nembrix_auth/api/nembrix_auth_outcome.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class NembrixAuthController;
class NembrixAuthScope;
namespace toolkit {
class Navigator;
}

class NembrixAuthFlow : public QWidget {
    Q_OBJECT
public:
    using SignedCallback = std::function<void(const NembrixAuthSigned &)>;

    // The controller is not owned and must outlive the flow. A given `resetToken`
    // (even an empty one) opens the reset page above the sign-in page.
    NembrixAuthFlow(NembrixAuthConfig config, NembrixAuthController *controller, SignedCallback onSigned,
                    std::optional<QString> resetToken = std::nullopt,
                    std::optional<QString> resetEmail = std::nullopt, QWidget *parent = nullptr);
    ~NembrixAuthFlow() override;

    // The wait between two verification mails on the verify e-mail page.
    static constexpr std::chrono::milliseconds resendCooldown{60'000};

    enum class Display { waiting, error, pages };
    Display display() const { return display_; }

    // The flow's own navigator; nullptr until the configuration has loaded.
    toolkit::Navigator *navigator() const { return navigator_; }
    NembrixAuthScope *scope() const { return scope_.get(); }

    // A back request from the host (a system back gesture): closes the flow's top
    // page when it has more than one; false when there was nothing to close.
    bool handleBack();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> onOutcome(QWidget *context, NembrixAuthOutcome outcome);
    void loadIfNeeded();
    void refresh();
    void show(QWidget *view);
    void focusFirstIn(QWidget *view);
    void buildPages();
    QWidget *makeWaiting();
    QWidget *makeConfigError(std::exception_ptr error);
    bool keepArrowFocusInPage(QObject *receiver, QEvent *event);
    void keepFocusInPage(QWidget *old, QWidget *now);

    NembrixAuthConfig config_;
    QPointer<NembrixAuthController> controller_;
    SignedCallback onSigned_;
    std::optional<QString> resetToken_;
    std::optional<QString> resetEmail_;
    std::unique_ptr<NembrixAuthScope> scope_;

    Display display_ = Display::waiting;
    QPointer<QWidget> shown_;
    QPointer<toolkit::Navigator> navigator_;
    std::exception_ptr shownError_;
    bool deliveringArrow_ = false;
};

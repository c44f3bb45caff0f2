#pragma once
// The bottom sheet for passwords: change the password (current and new), set a
// first one on an account made through Google or Apple (or have a link mailed),
// and, after a sign-in found no password, mail a link to set one.

#include "nembrix_auth/api/nembrix_auth_failure.h"
#include "nembrix_auth/api/nembrix_auth_outcome.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class NembrixAuthController;
class NembrixAuthLocalizations;
class NembrixAuthMessage;
class NembrixFormField;
class NembrixPasswordField;
class NembrixSubmitButton;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

class NembrixSetPasswordSheet : public QWidget {
    Q_OBJECT
public:
    // Texts and theme come from `parent` (the widget the sheet is opened over);
    // the controller is not owned.
    NembrixSetPasswordSheet(NembrixAuthController *controller, std::optional<QString> email, bool hasPassword,
                            bool passwordless, QWidget *parent);
    ~NembrixSetPasswordSheet() override;

    bool hasPassword() const { return hasPassword_; }
    bool passwordless() const { return passwordless_; }
    const std::optional<NembrixAuthFailure> &lastFailure() const { return lastFailure_; }
    const std::optional<QString> &linkSentText() const { return linkSentText_; }
    // The sheet's e-mail trimmed; none when absent or blank.
    std::optional<QString> knownEmail() const;

    void save();
    void sendLink();

    // As tall as the content at `width`; the sheet scrolls when given less.
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> saveAfter(QCoro::Task<NembrixAuthOutcome> operation);
    QCoro::Task<> linkAfter(QCoro::Task<NembrixAuthOutcome> operation);
    bool stillShown() const;
    bool emailFormShown() const;
    int minLength() const;
    void refresh();
    void updateKeyboardInset();

    QPointer<NembrixAuthController> controller_;
    std::optional<QString> email_;
    bool hasPassword_;
    bool passwordless_;
    std::shared_ptr<const NembrixAuthLocalizations> texts_;

    QScrollArea *scroll_;
    QWidget *body_;
    QVBoxLayout *column_;
    QLabel *title_;
    QLabel *explanation_ = nullptr;
    NembrixAuthMessage *error_;
    NembrixAuthMessage *notice_;
    NembrixFormField *emailField_ = nullptr;
    NembrixSubmitButton *passwordlessLink_ = nullptr;
    NembrixPasswordField *current_ = nullptr;
    NembrixPasswordField *password_ = nullptr;
    NembrixPasswordField *confirm_ = nullptr;
    NembrixSubmitButton *submit_ = nullptr;
    QPushButton *setModeLink_ = nullptr;

    std::optional<NembrixAuthFailure> lastFailure_;
    std::optional<QString> linkSentText_;
};

// Opens the sheet to change the password (`hasPassword`) or to set a first one;
// true once a new password was saved, false when the sheet was dismissed.
QCoro::Task<bool> showNembrixSetPasswordSheet(QWidget *context, NembrixAuthController *controller, bool hasPassword);

// Opens the sheet for an account without a password; ends when it closes.
QCoro::Task<> showNembrixPasswordlessSheet(QWidget *context, NembrixAuthController *controller,
                                           std::optional<QString> email);

#pragma once
// The parts every account page is built from: the accounts mark, the password
// field, the main button, the banner, the legal links, the "or" rule, the Google
// and Apple buttons and the input checks. They hold no account logic.

#include "nembrix_auth/api/nembrix_auth_server_config.h"

#include <QPushButton>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <initializer_list>
#include <optional>
#include <utility>

class NembrixAuthLocalizations;
class NembrixAuthMessage;
class QBoxLayout;
class QLabel;
class QAction;
class QVBoxLayout;
namespace toolkit {
struct ThemeData;
class BusySpinner;
class IconView;
class TextField;
} // namespace toolkit

// The platform the pages are drawn for; the Apple button exists only on Apple's.
enum class NembrixPlatform { linuxDesktop, windows, macos, ios, android };
NembrixPlatform nembrixCurrentPlatform();

struct NembrixSocialProviders {
    bool apple = false;
    bool google = false;
};
NembrixSocialProviders nembrixSocialProviders(const std::optional<NembrixAuthServerConfig> &serverConfig,
                                              NembrixPlatform platform);
class NembrixAuthController;
// The providers a page offers: the service's choice (above) among those whose sign-in can
// work on this device, so that no button is shown that can only fail.
NembrixSocialProviders nembrixOfferedProviders(const NembrixAuthController &controller, NembrixPlatform platform);

// Gives one filled button its own colours, a background and a label colour taken from the theme
// around it, now and after every change of theme.
void nembrixOverrideFilled(QWidget *button,
                           std::function<std::pair<QColor, QColor>(const toolkit::ThemeData &)> colors);

// A centred line: a question and a text-button link after it.
QWidget *nembrixLinkRow(QWidget *parent, const QString &question, QPushButton *link);

class NembrixFormField;
class NembrixPasswordField;

// An e-mail address field: its check and the keyboard for addresses.
NembrixFormField *nembrixEmailField(std::shared_ptr<const NembrixAuthLocalizations> texts, const QString &fieldKey,
                                    QWidget *parent = nullptr);

// A new password and its confirmation.
struct NembrixNewPasswordFields {
    NembrixPasswordField *password;
    NembrixPasswordField *confirm;
};
// Checks the password against `minLength()` (asked at each check: the service's rule
// may arrive later) and the confirmation against the password.
NembrixNewPasswordFields nembrixNewPasswordFields(std::shared_ptr<const NembrixAuthLocalizations> texts,
                                                  const QString &label, std::function<int()> minLength,
                                                  QWidget *parent = nullptr);

// A page's error banner (the banner key), hidden until there is a failure to tell.
NembrixAuthMessage *nembrixErrorBanner(QWidget *parent = nullptr);

// A column with the spacing of a form's rows; `layout` receives its layout.
QWidget *nembrixFormColumn(QVBoxLayout *&layout);

// What a form gives way to once its work is done: `text` as a confirmation above
// `back`, the way back to sign in.
QWidget *nembrixConfirmationView(const QString &text, QPushButton *back);

// Shows `form`, or `confirmation` in its place once `done`. Focus would be lost
// with the hidden form: it goes to `focus` as the confirmation appears on `page`.
void nembrixShowFormOrConfirmation(QWidget *page, QWidget *form, QWidget *confirmation, QWidget *focus, bool done);

// Input checks: a message, or none when the value passes.
std::optional<QString> validateRequired(const NembrixAuthLocalizations &texts, const std::optional<QString> &value);
std::optional<QString> validateEmail(const NembrixAuthLocalizations &texts, const std::optional<QString> &value);
std::optional<QString> validateNewPassword(const NembrixAuthLocalizations &texts, const std::optional<QString> &value,
                                           int minLength);

// A check of one field: text in, message or none out.
using NembrixFieldCheck = std::function<std::optional<QString>(const QString &)>;

// A text field of an account form: its own check (run only on submit) shown in
// place of the service's message for the field.
class NembrixFormField : public QWidget {
    Q_OBJECT
public:
    NembrixFormField(const QString &label, const QString &fieldKey, NembrixFieldCheck check = {},
                     QWidget *parent = nullptr);
    toolkit::TextField *field() const { return field_; }
    QString text() const;
    void setText(const QString &text);
    void setLabel(const QString &label);
    void setCheck(NembrixFieldCheck check) { check_ = std::move(check); }
    // The service's message for this field; stays until replaced.
    void setServiceError(const std::optional<QString> &text);
    // Runs the check, shows its message (or the service's) and says whether it passed.
    bool validate();
    QString errorText() const;

signals:
    void submitted(); // the keyboard's action key

private:
    void refresh();
    toolkit::TextField *field_;
    NembrixFieldCheck check_;
    std::optional<QString> checkError_, serviceError_;
};

// Checks every field of a form (nulls skipped), showing each one's message, and says whether all
// passed; when one did not, the keyboard goes to the first of those, to put it right.
bool nembrixCheckForm(std::initializer_list<NembrixFormField *> fields);

// A password input with a show/hide toggle of its own.
class NembrixPasswordField : public NembrixFormField {
    Q_OBJECT
public:
    NembrixPasswordField(const QString &label, const QString &fieldKey, NembrixFieldCheck check = {},
                         QWidget *parent = nullptr);
    bool obscured() const { return obscured_; }
    QAction *toggle() const { return toggle_; }
    void setToggleTexts(const QString &show, const QString &hide);

private:
    void applyObscured();
    QAction *toggle_;
    bool obscured_ = true;
    QString showText_, hideText_;
};

// The page's main button: a 20-pixel ring instead of the label while busy.
class NembrixSubmitButton : public QPushButton {
    Q_OBJECT
public:
    explicit NembrixSubmitButton(const QString &label, QWidget *parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    void setDestructive(bool destructive);
    void setLabel(const QString &label);
    toolkit::BusySpinner *spinner() const { return spinner_; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void restyle();
    QString label_;
    bool busy_ = false;
    bool destructive_ = false;
    toolkit::BusySpinner *spinner_;
};

// A banner: icon and plain text on the cut shape, error or success colours.
class NembrixAuthMessage : public QWidget {
    Q_OBJECT
public:
    NembrixAuthMessage(const QString &text, bool isError, QWidget *parent = nullptr);
    void setMessage(const QString &text, bool isError);
    QString text() const;
    bool isError() const { return isError_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    toolkit::IconView *icon_;
    QLabel *label_;
    bool isError_;
};

// The terms and privacy entries: http and https addresses become buttons that
// call `open`; anything else is plain text.
class NembrixLegalLinks : public QWidget {
    Q_OBJECT
public:
    NembrixLegalLinks(const NembrixAuthLocalizations &texts, std::optional<QString> termsUrl,
                      std::optional<QString> privacyUrl, std::function<void(const QUrl &)> open,
                      QWidget *parent = nullptr);
    static std::optional<QUrl> openableUrl(const QString &address);
};

// A rule, "or", a rule.
class NembrixOrDivider : public QWidget {
    Q_OBJECT
public:
    explicit NembrixOrDivider(const NembrixAuthLocalizations &texts, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *label_;
};

// The maker's mark and "Nembrix Accounts".
class NembrixAccountsMark : public QWidget {
    Q_OBJECT
public:
    explicit NembrixAccountsMark(const NembrixAuthLocalizations &texts, QWidget *parent = nullptr);
};

// Google and Apple buttons: side by side from 340 pixels wide, stacked below.
class NembrixSocialButtons : public QWidget {
    Q_OBJECT
public:
    static constexpr int sideBySideWidth = 340;
    NembrixSocialButtons(const NembrixAuthLocalizations &texts, bool google, bool apple, QWidget *parent = nullptr);
    void setBusy(bool busy);
    QPushButton *googleButton() const { return google_; }
    QPushButton *appleButton() const { return apple_; }
    bool isStacked() const;
    // Paints the four-colour G into `size` at the painter's origin.
    static void paintGoogleG(QPainter &painter, const QSizeF &size);

signals:
    void googleClicked();
    void appleClicked();

public:
    // The height the buttons take at `width`.
    int heightFor(int width) const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange(int width);
    QPushButton *google_ = nullptr;
    QPushButton *apple_ = nullptr;
    QBoxLayout *layout_;
};

// The "or" rule and the Google and Apple buttons below a form, hidden while there
// is neither. Rebuilt only when the providers change, so focus and layout stay put.
// While a sign-in waits for the user elsewhere (the browser), a cancel button under them.
class NembrixSocialSection : public QWidget {
    Q_OBJECT
public:
    explicit NembrixSocialSection(std::shared_ptr<const NembrixAuthLocalizations> texts, QWidget *parent = nullptr);
    void setProviders(NembrixSocialProviders providers);
    void setBusy(bool busy);
    void setCancellable(bool cancellable);
    NembrixSocialButtons *buttons() const { return buttons_; }

signals:
    void googleClicked();
    void appleClicked();
    void cancelClicked();

private:
    void updateVisible();
    std::shared_ptr<const NembrixAuthLocalizations> texts_;
    QWidget *divider_ = nullptr;
    NembrixSocialButtons *buttons_ = nullptr;
    QPushButton *cancel_;
    NembrixSocialProviders providers_;
};

#include "nembrix_auth/ui/nembrix_auth_controls.h"

#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "nembrix_auth/state/nembrix_auth_controller.h"
#include "nembrix_auth/ui/nembrix_auth_theme.h"
#include "nembrix_kit/nembrix_cut_border.h"
#include "nembrix_kit/prelogin/nembrix_mark.h"
#include "toolkit/controls.h"
#include "toolkit/icons.h"
#include "toolkit/keyboard_home.h"
#include "toolkit/scope.h"
#include "toolkit/theme.h"

#include <QAccessible>
#include <QAction>
#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <tuple>

using toolkit::Theme;

void nembrixOverrideFilled(QWidget *button,
                           std::function<std::pair<QColor, QColor>(const toolkit::ThemeData &)> colors) {
    Theme::provideDerived(button, [colors = std::move(colors)](const toolkit::ThemeData &around) {
        toolkit::ThemeData theme = around;
        std::tie(theme.filledButton.background, theme.filledButton.foreground) = colors(around);
        return theme;
    });
}

NembrixPlatform nembrixCurrentPlatform() {
#if defined(Q_OS_IOS)
    return NembrixPlatform::ios;
#elif defined(Q_OS_MACOS)
    return NembrixPlatform::macos;
#elif defined(Q_OS_WIN)
    return NembrixPlatform::windows;
#elif defined(Q_OS_ANDROID)
    return NembrixPlatform::android;
#else
    return NembrixPlatform::linuxDesktop;
#endif
}

NembrixSocialProviders nembrixSocialProviders(const std::optional<NembrixAuthServerConfig> &serverConfig,
                                              NembrixPlatform platform) {
    NembrixSocialProviders out;
    out.google = serverConfig && serverConfig->googleEnabled;
    const bool applePlatform = platform == NembrixPlatform::ios || platform == NembrixPlatform::macos;
    out.apple = applePlatform && serverConfig && (serverConfig->appleEnabled || serverConfig->googleEnabled);
    return out;
}

NembrixSocialProviders nembrixOfferedProviders(const NembrixAuthController &controller, NembrixPlatform platform) {
    NembrixSocialProviders out = nembrixSocialProviders(controller.serverConfig(), platform);
    out.google = out.google && controller.googleNative() && controller.googleNative()->canSignIn();
    out.apple = out.apple && controller.appleNative() && controller.appleNative()->canSignIn();
    return out;
}

namespace {
const QRegularExpression &emailPattern() {
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return pattern;
}
} // namespace

std::optional<QString> validateRequired(const NembrixAuthLocalizations &texts, const std::optional<QString> &value) {
    if (value.value_or(QString()).trimmed().isEmpty()) return texts.required();
    return std::nullopt;
}

std::optional<QString> validateEmail(const NembrixAuthLocalizations &texts, const std::optional<QString> &value) {
    const QString v = value.value_or(QString()).trimmed();
    if (v.isEmpty()) return texts.required();
    if (!emailPattern().match(v).hasMatch()) return texts.invalidEmail();
    return std::nullopt;
}

std::optional<QString> validateNewPassword(const NembrixAuthLocalizations &texts, const std::optional<QString> &value,
                                           int minLength) {
    const QString v = value.value_or(QString());
    if (v.isEmpty()) return texts.required();
    if (v.size() < minLength) return texts.passwordTooShort(minLength);
    return std::nullopt;
}

// ---- form field

NembrixFormField::NembrixFormField(const QString &label, const QString &fieldKey, NembrixFieldCheck check,
                                   QWidget *parent)
    : QWidget(parent), check_(std::move(check)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    field_ = new toolkit::TextField(label, this);
    field_->setObjectName(fieldKey);
    field_->lineEdit()->setProperty("nembrixFieldKey", fieldKey);
    layout->addWidget(field_);
    setFocusProxy(field_);
    connect(field_->lineEdit(), &QLineEdit::returnPressed, this, &NembrixFormField::submitted);
}

QString NembrixFormField::text() const { return field_->text(); }
void NembrixFormField::setText(const QString &text) { field_->setText(text); }
void NembrixFormField::setLabel(const QString &label) { field_->setLabel(label); }

void NembrixFormField::setServiceError(const std::optional<QString> &text) {
    serviceError_ = text;
    refresh();
}

bool NembrixFormField::validate() {
    checkError_ = check_ ? check_(text()) : std::nullopt;
    refresh();
    return !checkError_;
}

QString NembrixFormField::errorText() const { return field_->errorText(); }

bool nembrixCheckForm(std::initializer_list<NembrixFormField *> fields) {
    NembrixFormField *firstWrong = nullptr;
    for (NembrixFormField *f : fields)
        if (f && !f->validate() && !firstWrong) firstWrong = f;
    if (firstWrong) toolkit::keyboardTo(firstWrong->field()->lineEdit());
    return !firstWrong;
}

void NembrixFormField::refresh() {
    // The field's own message wins over the service's.
    field_->setErrorText(checkError_.value_or(serviceError_.value_or(QString())));
}

// ---- password field

NembrixPasswordField::NembrixPasswordField(const QString &label, const QString &fieldKey, NembrixFieldCheck check,
                                           QWidget *parent)
    : NembrixFormField(label, fieldKey, std::move(check), parent) {
    QLineEdit *edit = field()->lineEdit();
    edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                              Qt::ImhSensitiveData);
    toggle_ = edit->addAction(QIcon(), QLineEdit::TrailingPosition);
    toggle_->setObjectName(fieldKey + QStringLiteral("-visibility"));
    connect(toggle_, &QAction::triggered, this, [this] {
        obscured_ = !obscured_;
        applyObscured();
    });
    connect(Theme::instance(), &Theme::changed, this, &NembrixPasswordField::applyObscured);
    applyObscured();
}

void NembrixPasswordField::setToggleTexts(const QString &show, const QString &hide) {
    showText_ = show;
    hideText_ = hide;
    applyObscured();
}

void NembrixPasswordField::applyObscured() {
    QLineEdit *edit = field()->lineEdit();
    edit->setEchoMode(obscured_ ? QLineEdit::Password : QLineEdit::Normal);
    const QColor c = Theme::of(this).colorScheme.onSurfaceVariant;
    toggle_->setIcon(toolkit::Icons::icon(obscured_ ? QStringLiteral("visibility") : QStringLiteral("visibility_off"), c));
    toggle_->setToolTip(obscured_ ? showText_ : hideText_);
    toggle_->setText(obscured_ ? showText_ : hideText_);
}

// ---- submit button

NembrixSubmitButton::NembrixSubmitButton(const QString &label, QWidget *parent) : QPushButton(label, parent), label_(label) {
    toolkit::setButtonVariant(this, toolkit::ButtonVariant::filled);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(NembrixAuthTheme::minButtonWidth, NembrixAuthTheme::minButtonHeight);
    spinner_ = new toolkit::BusySpinner(20, this);
    spinner_->hide();
    refresh();
    connect(Theme::instance(), &Theme::changed, this, &NembrixSubmitButton::restyle);
}

void NembrixSubmitButton::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    refresh();
}

void NembrixSubmitButton::setDestructive(bool destructive) {
    if (destructive != destructive_) {
        destructive_ = destructive;
        if (destructive)
            nembrixOverrideFilled(this, [](const toolkit::ThemeData &t) {
                return std::pair(t.colorScheme.error, t.colorScheme.onError);
            });
        else
            toolkit::Scope<toolkit::ThemeData>::provide(this, nullptr);
    }
    refresh();
}

void NembrixSubmitButton::setLabel(const QString &label) {
    label_ = label;
    refresh();
}

void NembrixSubmitButton::resizeEvent(QResizeEvent *event) {
    QPushButton::resizeEvent(event);
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
}

void NembrixSubmitButton::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) restyle();
    QPushButton::changeEvent(event);
}

void NembrixSubmitButton::refresh() {
    setEnabled(!busy_);
    // The label stays the accessible name while the ring shows.
    setText(busy_ ? QString() : label_);
    setAccessibleName(label_);
    restyle();
    spinner_->setVisible(busy_);
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
    update();
}

void NembrixSubmitButton::restyle() {
    const auto &t = Theme::of(this);
    const QColor fg = t.filledButton.foreground;
    spinner_->setColor(fg.isValid() ? fg : t.colorScheme.onPrimary);
}

// ---- banner

NembrixAuthMessage::NembrixAuthMessage(const QString &text, bool isError, QWidget *parent)
    : QWidget(parent), isError_(isError) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    icon_ = new toolkit::IconView(QString(), 20, this);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText); // service messages are never markup
    label_->setWordWrap(true);
    row->addWidget(icon_, 0, Qt::AlignTop);
    row->addWidget(label_, 1, Qt::AlignTop);
    setAccessibleName(text);
    label_->setText(text);
    refresh();
}

QString NembrixAuthMessage::text() const { return label_->text(); }

void NembrixAuthMessage::setMessage(const QString &text, bool isError) {
    const bool changedText = text != label_->text();
    isError_ = isError;
    label_->setText(text);
    setAccessibleName(text);
    refresh();
    if (changedText && isVisible()) {
        QAccessibleEvent ev(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&ev);
    }
}

void NembrixAuthMessage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange) refresh();
    QWidget::changeEvent(event);
}

void NembrixAuthMessage::refresh() {
    const auto &s = Theme::of(this).colorScheme;
    const QColor fg = isError_ ? (s.onErrorContainer.isValid() ? s.onErrorContainer : s.onError)
                               : (s.onSecondaryContainer.isValid() ? s.onSecondaryContainer : s.onSecondary);
    icon_->setName(isError_ ? QStringLiteral("error_outline") : QStringLiteral("check_circle_outline"));
    icon_->setColor(fg);
    QPalette pal = label_->palette();
    pal.setColor(QPalette::WindowText, fg);
    label_->setPalette(pal);
    label_->setFont(Theme::of(this).textTheme.bodyMedium.font());
    update();
}

void NembrixAuthMessage::paintEvent(QPaintEvent *) {
    const auto &s = Theme::of(this).colorScheme;
    const QColor bg = isError_ ? (s.errorContainer.isValid() ? s.errorContainer : s.error)
                               : (s.secondaryContainer.isValid() ? s.secondaryContainer : s.secondary);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    NembrixCutBorder(toolkit::cuts::control).fill(p, QRectF(rect()), bg);
}

// ---- legal links

std::optional<QUrl> NembrixLegalLinks::openableUrl(const QString &address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    // Only web pages are handed to the system; anything else could launch a program.
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return std::nullopt;
    return url;
}

NembrixLegalLinks::NembrixLegalLinks(const NembrixAuthLocalizations &texts, std::optional<QString> termsUrl,
                                     std::optional<QString> privacyUrl, std::function<void(const QUrl &)> open,
                                     QWidget *parent)
    : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    int entries = 0;
    auto add = [&](const std::optional<QString> &address, const QString &label, const char *key) {
        if (!address) return;
        ++entries;
        if (auto url = openableUrl(*address)) {
            auto *b = toolkit::makeButton(label, toolkit::ButtonVariant::text, this);
            b->setObjectName(QString::fromLatin1(key));
            connect(b, &QPushButton::clicked, this, [open, u = *url] {
                if (open) open(u);
            });
            row->addWidget(b);
        } else {
            auto *l = new QLabel(label, this);
            l->setObjectName(QString::fromLatin1(key));
            l->setTextFormat(Qt::PlainText);
            l->setFont(Theme::of(this).textTheme.bodySmall.font());
            row->addWidget(l);
        }
    };
    add(termsUrl, texts.termsLink(), "nembrix-auth-terms-link");
    add(privacyUrl, texts.privacyLink(), "nembrix-auth-privacy-link");
    row->addStretch(1);
    if (entries == 0) {
        setFixedHeight(0);
        hide();
    }
}

// ---- "or" rule

NembrixOrDivider::NembrixOrDivider(const NembrixAuthLocalizations &texts, QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 16, 0, 16);
    row->addStretch(1);
    label_ = new QLabel(texts.or_(), this);
    label_->setTextFormat(Qt::PlainText);
    label_->setFont(Theme::of(this).textTheme.bodySmall.font());
    label_->setContentsMargins(12, 0, 12, 0);
    row->addWidget(label_);
    row->addStretch(1);
}

void NembrixOrDivider::paintEvent(QPaintEvent *) {
    const auto &s = Theme::of(this).colorScheme;
    QPainter p(this);
    const QColor c = s.outlineVariant.isValid() ? s.outlineVariant : s.onSurface;
    p.setPen(QPen(c, 1));
    const double y = height() / 2.0 + 0.5;
    const QRect l = label_->geometry();
    p.drawLine(QPointF(0, y), QPointF(l.left(), y));
    p.drawLine(QPointF(l.right() + 1, y), QPointF(width(), y));
}

// ---- accounts mark

NembrixAccountsMark::NembrixAccountsMark(const NembrixAuthLocalizations &texts, QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto *mark = new NembrixMark(16, this);
    auto *label = new QLabel(texts.accounts(), this);
    label->setTextFormat(Qt::PlainText);
    Theme::follow(label, [this, label] {
        const auto &t = Theme::of(this);
        QFont f = t.textTheme.labelSmall.withWeight(600).font();
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
        label->setFont(f);
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, t.colorScheme.onSurfaceVariant.isValid() ? t.colorScheme.onSurfaceVariant
                                                                                    : t.colorScheme.onSurface);
        label->setPalette(pal);
    });
    row->addWidget(mark, 0, Qt::AlignVCenter);
    row->addWidget(label, 0, Qt::AlignVCenter);
    setAccessibleName(texts.accounts());
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

// ---- social buttons

void NembrixSocialButtons::paintGoogleG(QPainter &p, const QSizeF &size) {
    const double s = std::min(size.width(), size.height());
    const QPointF c(size.width() / 2, size.height() / 2);
    const double w = 0.2 * s;
    const QRectF box(c.x() - (s - w) / 2, c.y() - (s - w) / 2, s - w, s - w);
    struct Arc {
        QColor color;
        double start, sweep;
    };
    const Arc arcs[] = {{QColor(234, 67, 53), -140, 100},
                        {QColor(251, 188, 5), 140, 80},
                        {QColor(52, 168, 83), 40, 100},
                        {QColor(66, 133, 244), 0, 40}};
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    for (const Arc &a : arcs) {
        p.setPen(QPen(a.color, w, Qt::SolidLine, Qt::FlatCap));
        // Qt counts angles anticlockwise in 1/16 degree; the design counts clockwise.
        p.drawArc(box, int(-a.start * 16), int(-a.sweep * 16));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(66, 133, 244));
    p.drawRect(QRectF(QPointF(c.x(), c.y() - w / 2), QPointF(c.x() + s / 2 - w / 4, c.y() + w / 2)));
    p.restore();
}

namespace {
QIcon googleIcon() {
    QPixmap pm(QSize(36, 36));
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    NembrixSocialButtons::paintGoogleG(p, QSizeF(18, 18));
    p.end();
    return QIcon(pm);
}
} // namespace

NembrixSocialButtons::NembrixSocialButtons(const NembrixAuthLocalizations &texts, bool google, bool apple,
                                           QWidget *parent)
    : QWidget(parent) {
    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(10);
    if (google) {
        google_ = toolkit::makeButton(texts.continueWithGoogle(), toolkit::ButtonVariant::outlined, this);
        google_->setObjectName(QStringLiteral("nembrix-auth-google"));
        google_->setIcon(googleIcon());
        google_->setIconSize(QSize(18, 18));
        google_->setMinimumHeight(48);
        google_->setMinimumWidth(0);
        google_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        connect(google_, &QPushButton::clicked, this, &NembrixSocialButtons::googleClicked);
        layout_->addWidget(google_, 1);
    }
    if (apple) {
        apple_ = toolkit::makeButton(texts.continueWithApple(), toolkit::ButtonVariant::filled, this, QStringLiteral("apple"));
        apple_->setObjectName(QStringLiteral("nembrix-auth-apple"));
        apple_->setMinimumHeight(48);
        apple_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        nembrixOverrideFilled(apple_, [](const toolkit::ThemeData &t) {
            const QColor white(Qt::white), black(Qt::black);
            return t.isDark() ? std::pair(white, black) : std::pair(black, white);
        });
        apple_->setGraphicsEffect(new QGraphicsOpacityEffect(apple_));
        static_cast<QGraphicsOpacityEffect *>(apple_->graphicsEffect())->setOpacity(1.0);
        connect(apple_, &QPushButton::clicked, this, &NembrixSocialButtons::appleClicked);
        layout_->addWidget(apple_, 1);
    }
    if (!google && !apple) {
        setFixedHeight(0);
        hide();
    } else {
        setFixedHeight(heightFor(sideBySideWidth));
    }
}

void NembrixSocialButtons::setBusy(bool busy) {
    if (google_) google_->setEnabled(!busy);
    if (apple_) {
        // Inert and dimmed rather than greyed, as the platform's button would be.
        apple_->setAttribute(Qt::WA_TransparentForMouseEvents, busy);
        apple_->setFocusPolicy(busy ? Qt::NoFocus : Qt::StrongFocus);
        static_cast<QGraphicsOpacityEffect *>(apple_->graphicsEffect())->setOpacity(busy ? 0.6 : 1.0);
        apple_->update();
    }
}

bool NembrixSocialButtons::isStacked() const { return layout_->direction() == QBoxLayout::TopToBottom; }

int NembrixSocialButtons::heightFor(int width) const {
    const int buttons = (google_ ? 1 : 0) + (apple_ ? 1 : 0);
    if (buttons == 0) return 0;
    return width < sideBySideWidth && buttons == 2 ? 48 * 2 + 10 : 48;
}

void NembrixSocialButtons::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    arrange(width());
}

void NembrixSocialButtons::arrange(int width) {
    const auto dir = width < sideBySideWidth ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    if (layout_->direction() != dir) layout_->setDirection(dir);
    if (google_ || apple_) setFixedHeight(heightFor(width));
}

QWidget *nembrixLinkRow(QWidget *parent, const QString &question, QPushButton *link) {
    auto *row = new QWidget(parent);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(2);
    auto *q = new QLabel(question, row);
    q->setTextFormat(Qt::PlainText);
    q->setWordWrap(true);
    h->addStretch(1);
    h->addWidget(q);
    link->setParent(row);
    h->addWidget(link);
    h->addStretch(1);
    return row;
}

NembrixFormField *nembrixEmailField(std::shared_ptr<const NembrixAuthLocalizations> texts, const QString &fieldKey,
                                    QWidget *parent) {
    const QString label = texts->email();
    auto *field = new NembrixFormField(
        label, fieldKey, [texts](const QString &v) { return validateEmail(*texts, v); }, parent);
    field->field()->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase |
                                                    Qt::ImhNoPredictiveText);
    return field;
}

NembrixNewPasswordFields nembrixNewPasswordFields(std::shared_ptr<const NembrixAuthLocalizations> texts,
                                                  const QString &label, std::function<int()> minLength,
                                                  QWidget *parent) {
    NembrixNewPasswordFields out;
    out.password = new NembrixPasswordField(
        label, QStringLiteral("nembrix-auth-password"),
        [texts, minLength](const QString &v) { return validateNewPassword(*texts, v, minLength()); }, parent);
    out.password->setToggleTexts(texts->showPassword(), texts->hidePassword());
    NembrixPasswordField *password = out.password;
    out.confirm = new NembrixPasswordField(texts->confirmPassword(), QStringLiteral("nembrix-auth-password-confirm"),
                                           [texts, password](const QString &v) -> std::optional<QString> {
                                               if (v != password->text()) return texts->passwordsDontMatch();
                                               return std::nullopt;
                                           },
                                           parent);
    out.confirm->setToggleTexts(texts->showPassword(), texts->hidePassword());
    return out;
}

NembrixAuthMessage *nembrixErrorBanner(QWidget *parent) {
    auto *banner = new NembrixAuthMessage(QString(), true, parent);
    banner->setObjectName(QStringLiteral("nembrix-auth-banner"));
    banner->hide();
    return banner;
}

QWidget *nembrixFormColumn(QVBoxLayout *&layout) {
    auto *box = new QWidget;
    layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    return box;
}

QWidget *nembrixConfirmationView(const QString &text, QPushButton *back) {
    QVBoxLayout *column = nullptr;
    QWidget *box = nembrixFormColumn(column);
    auto *confirmation = new NembrixAuthMessage(text, false);
    confirmation->setObjectName(QStringLiteral("nembrix-auth-confirmation"));
    column->addWidget(confirmation);
    back->setObjectName(QStringLiteral("nembrix-auth-back-to-sign-in"));
    column->addWidget(back);
    return box;
}

void nembrixShowFormOrConfirmation(QWidget *page, QWidget *form, QWidget *confirmation, QWidget *focus, bool done) {
    const bool entering = done && !confirmation->isVisibleTo(page);
    form->setVisible(!done);
    confirmation->setVisible(done);
    if (entering && page->isVisible()) focus->setFocus();
}

// ---- social section

NembrixSocialSection::NembrixSocialSection(std::shared_ptr<const NembrixAuthLocalizations> texts, QWidget *parent)
    : QWidget(parent), texts_(std::move(texts)) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    cancel_ = toolkit::makeButton(texts_->cancel(), toolkit::ButtonVariant::text, this);
    cancel_->setObjectName(QStringLiteral("nembrix-auth-social-cancel"));
    cancel_->hide();
    column->addWidget(cancel_, 0, Qt::AlignHCenter);
    connect(cancel_, &QPushButton::clicked, this, &NembrixSocialSection::cancelClicked);
    updateVisible();
}

void NembrixSocialSection::setProviders(NembrixSocialProviders providers) {
    if (divider_ && providers.google == providers_.google && providers.apple == providers_.apple) return;
    delete divider_;
    delete buttons_;
    divider_ = nullptr;
    buttons_ = nullptr;
    providers_ = providers;
    if (providers.google || providers.apple) {
        auto *column = static_cast<QVBoxLayout *>(layout());
        divider_ = new NembrixOrDivider(*texts_, this);
        column->insertWidget(0, divider_);
        buttons_ = new NembrixSocialButtons(*texts_, providers.google, providers.apple, this);
        column->insertWidget(1, buttons_);
        connect(buttons_, &NembrixSocialButtons::googleClicked, this, &NembrixSocialSection::googleClicked);
        connect(buttons_, &NembrixSocialButtons::appleClicked, this, &NembrixSocialSection::appleClicked);
    }
    updateVisible();
}

void NembrixSocialSection::setCancellable(bool cancellable) {
    cancel_->setVisible(cancellable);
    updateVisible();
}

void NembrixSocialSection::updateVisible() {
    setVisible(buttons_ || !cancel_->isHidden());
}

void NembrixSocialSection::setBusy(bool busy) {
    if (buttons_) buttons_->setBusy(busy);
}

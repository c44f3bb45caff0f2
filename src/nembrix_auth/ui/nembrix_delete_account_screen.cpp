#include "nembrix_auth/ui/nembrix_delete_account_screen.h"

#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "nembrix_auth/state/nembrix_auth_controller.h"
#include "nembrix_auth/ui/nembrix_auth_controls.h"
#include "nembrix_auth/ui/nembrix_auth_operation.h"
#include "nembrix_kit/fold/nembrix_hinge_builder.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/navigator.h"
#include "toolkit/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using toolkit::Theme;

namespace {

using StyleOf = std::function<toolkit::TextStyle(const toolkit::ThemeData &)>;
using ColorOf = std::function<QColor(const toolkit::ThemeData &)>;

// Plain wrapped text in a style of the theme in force, and in the fallback colour where the
// style has none.
void styleParagraph(QLabel *label, StyleOf style, ColorOf fallback = {}) {
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    Theme::follow(label, [label, style = std::move(style), fallback = std::move(fallback)] {
        const toolkit::ThemeData &theme = Theme::of(label);
        const toolkit::TextStyle chosen = style(theme);
        label->setFont(chosen.font());
        const QColor c = chosen.color.isValid() ? chosen.color : fallback ? fallback(theme) : QColor();
        if (c.isValid()) {
            QPalette pal = label->palette();
            pal.setColor(QPalette::WindowText, c);
            label->setPalette(pal);
        }
    });
}

const toolkit::TextStyle &bodyLarge(const toolkit::ThemeData &t) { return t.textTheme.bodyLarge; }
const toolkit::TextStyle &bodyMedium(const toolkit::ThemeData &t) { return t.textTheme.bodyMedium; }

QColor muted(const toolkit::ThemeData &t) {
    const auto &s = t.colorScheme;
    return s.onSurfaceVariant.isValid() ? s.onSurfaceVariant : s.onSurface;
}

// A bullet drawn rather than written, so screen readers read only the name.
class Bullet : public QWidget {
public:
    explicit Bullet(QWidget *parent) : QWidget(parent) {}
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(QStringLiteral("\u2022")) + 8, fontMetrics().height()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        // At the leading edge, the gap towards the name.
        const Qt::Alignment side = isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft;
        p.drawText(QRect(0, 0, width(), fontMetrics().height()), side | Qt::AlignTop,
                   QStringLiteral("\u2022"));
    }
};

// A heading and the products under it, one indented row each.
class ProductList : public QWidget {
public:
    ProductList(const QString &heading, const QStringList &names, bool warning, QWidget *parent = nullptr)
        : QWidget(parent) {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto *title = new QLabel(heading, this);
        if (warning)
            styleParagraph(title, [](const toolkit::ThemeData &t) {
                return t.textTheme.bodyLarge.withWeight(600).withColor(t.colorScheme.error);
            });
        else
            styleParagraph(title, bodyLarge);
        column->addWidget(title);
        for (const QString &name : names) {
            auto *row = new QHBoxLayout;
            row->setContentsMargins(12, 0, 0, 0);
            row->setSpacing(0);
            auto *bullet = new Bullet(this);
            auto *label = new QLabel(name, this);
            styleParagraph(label, bodyMedium);
            bullet->setFont(label->font());
            row->addWidget(bullet, 0, Qt::AlignTop);
            // Held beside the bullet: a Latin name would otherwise align by its own direction.
            row->addWidget(label, 0);
            row->addStretch(1);
            column->addLayout(row);
        }
    }
};

// A check box with a wrapping label; a click anywhere on the tile toggles it.
class ConfirmTile : public QWidget {
public:
    ConfirmTile(const QString &text, const QString &key, QWidget *parent = nullptr) : QWidget(parent) {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(10);
        box_ = new QCheckBox(this);
        box_->setObjectName(key);
        box_->setAccessibleName(text);
        auto *label = new QLabel(text, this);
        styleParagraph(label, bodyMedium);
        label->setBuddy(box_);
        row->addWidget(box_, 0, Qt::AlignTop);
        row->addWidget(label, 1);
        setCursor(Qt::PointingHandCursor);
    }
    QCheckBox *box() const { return box_; }

protected:
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) box_->toggle();
        event->accept();
    }

private:
    QCheckBox *box_;
};

// The page's content in a vertical scroll view, centred in the readable width
// with 24 pixels around it.
class Body : public QScrollArea {
public:
    Body(QWidget *content, QWidget *parent) : QScrollArea(parent), content_(content) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        content->setAutoFillBackground(false);
        setWidget(content);
        fitInsets();
    }

protected:
    void resizeEvent(QResizeEvent *event) override {
        fitInsets();
        QScrollArea::resizeEvent(event);
    }

private:
    void fitInsets() {
        const QMarginsF readable = NembrixReadableWidth::insetsFor(viewport()->width());
        content_->setContentsMargins(int(readable.left()) + 24, 24, int(readable.right()) + 24, 24);
    }
    QWidget *content_;
};

} // namespace

NembrixDeleteAccountScreen::NembrixDeleteAccountScreen(NembrixAuthController *controller, QString productName,
                                                       NembrixDeleteScope scope, QStringList paidProducts,
                                                       QStringList affectedProducts, QList<QDate> paidUntil,
                                                       bool hasPassword, std::function<void()> onDeleted,
                                                       QWidget *parent)
    : QWidget(parent), controller_(controller), productName_(std::move(productName)), scope_(scope),
      paidProducts_(std::move(paidProducts)), affectedProducts_(std::move(affectedProducts)),
      paidUntil_(std::move(paidUntil)), hasPassword_(hasPassword), onDeleted_(std::move(onDeleted)),
      texts_(NembrixAuthLocalizations::of(parent)) {
    const auto &t = *texts_;

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // App bar: back and the title.
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("nembrix-auth-delete-app-bar"));
    Theme::follow(bar, [bar] {
        const QColor background = Theme::of(bar).appBar.background;
        bar->setAutoFillBackground(background.isValid());
        if (!background.isValid()) return;
        QPalette pal = bar->palette();
        pal.setColor(QPalette::Window, background);
        bar->setPalette(pal);
    });
    bar->setFixedHeight(64);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 16, 0);
    barRow->setSpacing(8);
    back_ = toolkit::makeIconButton(QStringLiteral("arrow_back"), t.back(), bar);
    back_->setObjectName(QStringLiteral("nembrix-auth-back"));
    back_->setFixedSize(40, 40);
    connect(back_, &QToolButton::clicked, this, [this] {
        auto *nav = toolkit::Navigator::of(this);
        if (nav && nav->isCurrent(this)) nav->pop();
    });
    auto *title = new QLabel(t.deleteTitle(), bar);
    title->setObjectName(QStringLiteral("nembrix-auth-title"));
    styleParagraph(
        title,
        [](const toolkit::ThemeData &theme) {
            return theme.appBar.title.family.isEmpty() ? theme.textTheme.titleLarge : theme.appBar.title;
        },
        [](const toolkit::ThemeData &theme) { return theme.appBar.foreground; });
    title->setWordWrap(false);
    barRow->addWidget(back_);
    barRow->addWidget(title, 1);
    outer->addWidget(bar);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    note_ = new NembrixAuthMessage(QString(), false);
    note_->setObjectName(QStringLiteral("nembrix-auth-delete-result"));
    note_->hide();
    column->addWidget(note_);

    form_ = new QWidget;
    auto *fields = new QVBoxLayout(form_);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(16);
    column->addWidget(form_);
    column->addStretch(1);

    auto *body = new QLabel(wholeAccount() ? t.deleteNembrixBody() : t.deleteBody(productName_), form_);
    body->setObjectName(QStringLiteral("nembrix-auth-delete-body"));
    styleParagraph(body, bodyLarge);
    fields->addWidget(body);

    if (wholeAccount()) {
        if (!affectedProducts_.isEmpty()) {
            auto *affected = new ProductList(t.deleteNembrixAffected(), affectedProducts_, false, form_);
            affected->setObjectName(QStringLiteral("nembrix-auth-delete-affected"));
            fields->addWidget(affected);
        }
        auto *paid = new ProductList(t.deleteNembrixPaid(), paidProducts_, true, form_);
        paid->setObjectName(QStringLiteral("nembrix-auth-delete-paid"));
        fields->addWidget(paid);
    }

    banner_ = nembrixErrorBanner(form_);
    fields->addWidget(banner_);

    if (hasPassword_) {
        auto *hint = new QLabel(t.deletePasswordHint(), form_);
        hint->setObjectName(QStringLiteral("nembrix-auth-delete-password-hint"));
        styleParagraph(hint, bodyMedium, muted);
        fields->addWidget(hint);
        auto texts = texts_;
        password_ = new NembrixPasswordField(t.password(), QStringLiteral("nembrix-auth-password"),
                                             [texts](const QString &v) { return validateRequired(*texts, v); }, form_);
        password_->setToggleTexts(t.showPassword(), t.hidePassword());
        // Enter only finishes typing: deleting takes the button.
        fields->addWidget(password_);
    }

    auto *confirmTile = new ConfirmTile(t.deleteConfirm(), QStringLiteral("nembrix-auth-delete-confirm"), form_);
    confirm_ = confirmTile->box();
    fields->addWidget(confirmTile);
    connect(confirm_, &QCheckBox::toggled, this, [this](bool on) {
        confirmed_ = on;
        refresh();
    });

    if (wholeAccount()) {
        auto *paidTile =
            new ConfirmTile(t.deleteNembrixPaidConfirm(), QStringLiteral("nembrix-auth-delete-paid-confirm"), form_);
        paidConfirm_ = paidTile->box();
        fields->addWidget(paidTile);
        connect(paidConfirm_, &QCheckBox::toggled, this, [this](bool on) {
            paidConfirmed_ = on;
            refresh();
        });
    }

    delete_ = new NembrixSubmitButton(t.deleteButton(), form_);
    delete_->setObjectName(QStringLiteral("nembrix-auth-delete"));
    delete_->setDestructive(true);
    fields->addWidget(delete_);
    connect(delete_, &QPushButton::clicked, this, &NembrixDeleteAccountScreen::deleteAccount);

    outer->addWidget(new Body(content, this), 1);
    // Opens with the keyboard in the form, not on Back above it, where Space would leave.
    setFocusProxy(password_ ? static_cast<QWidget *>(password_) : confirm_);

    if (controller_) connect(controller_, &NembrixAuthController::changed, this, &NembrixDeleteAccountScreen::refresh);
    refresh();
}

NembrixDeleteAccountScreen::~NembrixDeleteAccountScreen() = default;

void NembrixDeleteAccountScreen::showEvent(QShowEvent *event) {
    refresh(); // the navigator holds the page only once it was pushed
    QWidget::showEvent(event);
}

bool NembrixDeleteAccountScreen::canDelete() const {
    if (!confirmed_) return false;
    if (wholeAccount() && !paidConfirmed_) return false;
    return true;
}

void NembrixDeleteAccountScreen::refresh() {
    const bool finished = done_ || linkSent_;
    form_->setVisible(!finished);
    note_->setVisible(finished);
    if (finished) note_->setMessage(done_ ? texts_->deleteDone() : texts_->deleteLinkSent(), false);

    // Back shows on a page that can go back, as on any pushed page.
    bool canGoBack = false;
    if (auto *nav = toolkit::Navigator::of(this))
        for (int i = 1; i < nav->depth(); ++i)
            if (nav->page(i) == this) canGoBack = true;
    back_->setVisible(canGoBack);

    const bool busy = requestInFlight_ || (controller_ && controller_->busy());
    delete_->setBusy(busy);
    // After setBusy, which enables the button whenever it is not busy.
    delete_->setEnabled(!busy && canDelete() && !controller_.isNull());
}

void NembrixDeleteAccountScreen::deleteAccount() {
    if (done_ || linkSent_) return;
    if (password_ && !nembrixCheckForm({password_})) return;
    if (!canDelete()) return;
    if (!controller_ || controller_->busy() || requestInFlight_) return;
    const bool paidConfirmed = wholeAccount() && paidConfirmed_;
    std::optional<QString> password;
    if (hasPassword_ && password_) password = password_->text();
    QCoro::Task<NembrixAuthOutcome> operation = controller_->deleteAccount(paidConfirmed, password);
    toolkit::fireAndForget(deleteAfter(std::move(operation)));
}

QCoro::Task<> NembrixDeleteAccountScreen::deleteAfter(QCoro::Task<NembrixAuthOutcome> operation) {
    QPointer<NembrixDeleteAccountScreen> self(this);
    requestInFlight_ = true;
    refresh();
    // An immediate deletion returns after the sign-out, which may already have
    // taken the page down with the signed-in part of the window.
    const NembrixAuthOutcome outcome = co_await std::move(operation);
    if (!self) co_return;
    requestInFlight_ = false;
    if (password_) password_->setText(QString());

    lastFailure_ = nembrixFailureIn(outcome);
    showFailure();
    if (lastFailure_) {
        refresh();
        co_return;
    }
    if (NembrixAuthController::isDeletionLinkSent(outcome)) {
        linkSent_ = true;
        refresh();
        co_return;
    }
    done_ = true;
    refresh();
    // A copy: the callback may close the page, and with it the member.
    const std::function<void()> onDeleted = onDeleted_;
    if (onDeleted) onDeleted();
    // Nothing of the page is touched from here on.
}

void NembrixDeleteAccountScreen::showFailure() {
    nembrixShowFailure(*texts_, lastFailure_, productName_, banner_, {{password_, "password"}});
}

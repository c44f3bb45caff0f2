/*
 * Shows the terms a user has to accept, with the other products on the account as chips and the
 * legal links below them. The constructor builds the page from the requirement it was given, and
 * refresh updates the texts, the links and the busy state on each controller or scope change.
 * Accepting sends the requirement's token to the controller; acceptAfter waits for the result and
 * either shows the failure or passes the outcome to the scope's handler. An expired failure swaps
 * the two action buttons for a single way back to sign in.
 */
#include "nembrix_auth/ui/nembrix_terms_screen.h"

#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "nembrix_auth/state/nembrix_auth_controller.h"
#include "nembrix_auth/ui/nembrix_auth_controls.h"
#include "nembrix_auth/ui/nembrix_auth_operation.h"
#include "nembrix_auth/ui/nembrix_auth_page.h"
#include "nembrix_auth/ui/nembrix_auth_scope.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/keyboard_home.h"
#include "toolkit/navigator.h"
#include "toolkit/theme.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Lays its items out in rows from the leading edge, starting a new row when the
// next item would not fit.
class WrapLayout : public QLayout {
public:
    // The margins are zero because arrange works on the full rectangle and does not subtract any.
    WrapLayout(QWidget *parent, int spacing) : QLayout(parent), gap_(spacing) { setContentsMargins(0, 0, 0, 0); }
    // A QLayout subclass has to delete its own items. takeAt returns null once the list is empty,
    // which ends the loop; the widgets themselves belong to their parent widget and are not
    // deleted here.
    ~WrapLayout() override {
        while (QLayoutItem *item = takeAt(0)) delete item;
    }
    void addItem(QLayoutItem *item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    // QList::value gives null for an index out of range, which is how callers of a QLayout find
    // the end.
    QLayoutItem *itemAt(int index) const override { return items_.value(index); }
    QLayoutItem *takeAt(int index) override {
        return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of the same row breaking that setGeometry uses, so the height asked for and the
    // height used agree.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect &rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    QSize sizeHint() const override { return minimumSize(); }
    // The widest and the tallest single item set the minimum, not a whole row, so the layout may
    // shrink to one item per row. Items of 60x30 and 90x24 give 90x30.
    QSize minimumSize() const override {
        QSize size;
        for (const QLayoutItem *item : items_) size = size.expandedTo(item->minimumSize());
        return size;
    }

private:
    // Returns the height used and moves the items only when place is true. With a width of 200, a
    // gap of 8 and three items of 80x30, the second starts at 88 and ends at 168. The third would
    // end at 176 + 80 = 256, so it opens a row at y = 38 and the result is 68.
    int arrange(const QRect &rect, bool place) const {
        const bool rtl = parentWidget() && parentWidget()->layoutDirection() == Qt::RightToLeft;
        int x = 0, y = 0, rowHeight = 0;
        for (QLayoutItem *item : items_) {
            // Hidden items take neither room nor a gap.
            if (item->isEmpty()) continue;
            // An item wider than the row is cut to the row's width. Together with the x > 0 test
            // below, this means the first item of a row is placed without a break, so no blank row
            // can appear.
            const QSize hint = item->sizeHint().boundedTo(QSize(rect.width(), QWIDGETSIZE_MAX));
            if (x > 0 && x + hint.width() > rect.width()) {
                x = 0;
                y += rowHeight + gap_;
                rowHeight = 0;
            }
            if (place) {
                // QRect::right() is one less than the real edge, hence the + 1. In a rectangle
                // from 0 with width 200, the first item of 80 starts at 200 - 0 - 80 = 120 when
                // the direction is right to left.
                const int left = rtl ? rect.right() + 1 - x - hint.width() : rect.x() + x;
                item->setGeometry(QRect(QPoint(left, rect.y() + y), hint));
            }
            x += hint.width() + gap_;
            rowHeight = std::max(rowHeight, hint.height());
        }
        return y + rowHeight;
    }
    QList<QLayoutItem *> items_;
    int gap_;
};

} // namespace

NembrixTermsScreen::NembrixTermsScreen(NembrixAuthTermsRequired terms, QWidget *parent)
    : QWidget(parent), terms_(std::move(terms)), scope_(NembrixAuthScope::of(parent)),
      texts_(NembrixAuthLocalizations::of(parent)) {
    const auto &t = *texts_;
    const QString product = productName();
    page_ = new NembrixAuthPage(scope_.config(), t.termsTitle(product), t.termsBody(product), false, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page_);

    banner_ = new NembrixAuthMessage(QString(), true);
    banner_->setObjectName(QStringLiteral("nembrix-auth-banner"));
    banner_->hide();
    page_->addChild(banner_);

    if (!terms_.otherProducts.isEmpty()) {
        auto *others = new QWidget;
        others->setObjectName(QStringLiteral("nembrix-auth-other-products"));
        auto *column = new QVBoxLayout(others);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        auto *intro = new QLabel(t.termsOtherProducts(), others);
        intro->setTextFormat(Qt::PlainText);
        intro->setWordWrap(true);
        intro->setFont(toolkit::Theme::of(parent).textTheme.bodySmall.font());
        column->addWidget(intro);
        auto *chips = new QWidget(others);
        auto *wrap = new WrapLayout(chips, 8);
        for (const QString &name : terms_.otherProducts) {
            QPushButton *chip = toolkit::makeChip(name, chips);
            // Names only: nothing to press.
            chip->setFocusPolicy(Qt::NoFocus);
            chip->setAttribute(Qt::WA_TransparentForMouseEvents);
            wrap->addWidget(chip);
        }
        column->addWidget(chips);
        page_->addChild(others);
    }

    // The links get a holder of their own, so refresh can replace them without changing their
    // place on the page.
    auto *legalHolder = new QWidget;
    legalBox_ = new QVBoxLayout(legalHolder);
    legalBox_->setContentsMargins(0, 0, 0, 0);
    page_->addChild(legalHolder);

    // Accept and cancel share one parent so that showFailure can hide or show both at once.
    actions_ = new QWidget;
    auto *actionColumn = new QVBoxLayout(actions_);
    actionColumn->setContentsMargins(0, 0, 0, 0);
    actionColumn->setSpacing(8);
    accept_ = new NembrixSubmitButton(t.acceptAndContinue(), actions_);
    accept_->setObjectName(QStringLiteral("nembrix-auth-accept"));
    actionColumn->addWidget(accept_);
    connect(accept_, &QPushButton::clicked, this, &NembrixTermsScreen::accept);
    cancel_ = toolkit::makeButton(t.cancel(), toolkit::ButtonVariant::text, actions_);
    cancel_->setObjectName(QStringLiteral("nembrix-auth-cancel"));
    actionColumn->addWidget(cancel_, 0, Qt::AlignHCenter);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        auto *nav = toolkit::Navigator::of(this);
        QWidget *top = nav ? nav->currentPage() : nullptr;
        // Pops only when the page on top is this screen or contains it. Without that test, a click
        // arriving after another page has opened would close the wrong one.
        if (top && nav->canPop() && (top == this || top->isAncestorOf(this))) nav->pop();
    });
    page_->addChild(actions_);

    backToSignIn_ = toolkit::makeButton(t.backToSignIn(), toolkit::ButtonVariant::filled);
    backToSignIn_->setObjectName(QStringLiteral("nembrix-auth-back-to-sign-in"));
    backToSignIn_->hide();
    page_->addChild(backToSignIn_);
    connect(backToSignIn_, &QPushButton::clicked, this, [this] {
        if (auto *nav = toolkit::Navigator::of(this)) nav->popUntilFirst();
    });

    connect(scope_.controller(), &NembrixAuthController::changed, this, &NembrixTermsScreen::refresh);
    connect(&scope_, &NembrixAuthScope::changed, this, &NembrixTermsScreen::refresh);
    refresh();
}

NembrixTermsScreen::~NembrixTermsScreen() = default;

QString NembrixTermsScreen::productName() const {
    // A missing name and an empty one both fall back to the scope's product.
    if (terms_.productName && !terms_.productName->isEmpty()) return *terms_.productName;
    return scope_.productName();
}

std::optional<QString> NembrixTermsScreen::termsUrl() const {
    if (terms_.termsUrl) return terms_.termsUrl;
    const auto &server = scope_.controller()->serverConfig();
    return server ? server->termsUrl : std::nullopt;
}

std::optional<QString> NembrixTermsScreen::privacyUrl() const {
    if (terms_.privacyUrl) return terms_.privacyUrl;
    const auto &server = scope_.controller()->serverConfig();
    return server ? server->privacyUrl : std::nullopt;
}

void NembrixTermsScreen::refresh() {
    const bool busy = scope_.controller()->busy();
    const QString product = productName();
    page_->setTitle(texts_->termsTitle(product));
    page_->setSubtitle(texts_->termsBody(product));
    accept_->setBusy(busy);
    cancel_->setEnabled(!busy);

    const std::optional<QString> terms = termsUrl();
    const std::optional<QString> privacy = privacyUrl();
    // The links are rebuilt only when an address changes, so a mere busy change leaves them and
    // any focus on them alone. The test for null makes the first call build them even when both
    // addresses are missing and so equal the initial values.
    if (!legal_ || terms != legalTerms_ || privacy != legalPrivacy_) {
        // Deleting null is harmless on the first call; later, a deleted widget leaves its layout
        // by itself.
        delete legal_;
        legalTerms_ = terms;
        legalPrivacy_ = privacy;
        legal_ = new NembrixLegalLinks(*texts_, terms, privacy, scope_.config().openExternal);
        legalBox_->addWidget(legal_);
        legalBox_->parentWidget()->setVisible(terms || privacy);
    }
}

void NembrixTermsScreen::accept() {
    if (!nembrixMayStart(scope_)) return;
    const QString token = terms_.continueToken;
    QCoro::Task<NembrixAuthOutcome> operation = scope_.controller()->acceptTerms(token);
    toolkit::fireAndForget(acceptAfter(std::move(operation)));
}

QCoro::Task<> NembrixTermsScreen::acceptAfter(QCoro::Task<NembrixAuthOutcome> operation) {
    // The screen may be destroyed while the task is waiting, so no member may be touched after the
    // co_await until this guarded pointer has been checked.
    QPointer<NembrixTermsScreen> self(this);
    NembrixAuthOutcome outcome = co_await std::move(operation);
    if (!self) co_return;
    if (auto *failure = std::get_if<NembrixAuthFailure>(&outcome)) {
        lastFailure_ = *failure;
        showFailure();
        co_return;
    }
    // Drops the message of an earlier failed try before the outcome is handed on.
    lastFailure_.reset();
    showFailure();
    // The handler is copied into the coroutine, so it outlives this screen if handling the outcome
    // closes the page. Nothing after the last co_await uses a member.
    auto handler = scope_.onOutcome();
    if (!handler) co_return;
    QWidget *context = this;
    co_await handler(context, outcome);
}

void NembrixTermsScreen::showFailure() {
    std::optional<QString> text;
    if (lastFailure_) text = texts_->failure(*lastFailure_, productName());
    banner_->setMessage(text.value_or(QString()), true);
    banner_->setVisible(text.has_value());
    const bool expired = lastFailure_ && lastFailure_->reason == NembrixAuthFailureReason::expired;
    actions_->setVisible(!expired);
    backToSignIn_->setVisible(expired);
    // Accept has gone: the keyboard that was on this page goes to the one way on.
    const QWidget *focus = QApplication::focusWidget();
    // Focus moves only if nothing has it or it is within this page, so a field elsewhere in the
    // window keeps it. Hiding the buttons above can itself clear the focus, which is why null
    // counts too. The button is made visible first so that it can take the focus.
    if (expired && (!focus || focus == this || isAncestorOf(focus))) toolkit::keyboardTo(backToSignIn_);
}

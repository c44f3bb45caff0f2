/*
 * Builds the card that account pages share: a top row with the back button and accounts mark, an
 * optional app mark, a title, a subtitle, and then whatever addChild appends. The constructor
 * fills one column in that order, so later children land below the subtitle. Colours and fonts are
 * set in restyle, which the theme subscription drives, and the back button is worked out from the
 * navigator's pages at construction and again at each show.
 */
#include "nembrix_auth/ui/nembrix_auth_page.h"

#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "nembrix_auth/ui/nembrix_auth_controls.h"
#include "nembrix_kit/prelogin/nembrix_app_mark_header.h"
#include "nembrix_kit/prelogin/nembrix_pre_login_scaffold.h"
#include "toolkit/controls.h"
#include "toolkit/navigator.h"
#include "toolkit/theme.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

using toolkit::Theme;

NembrixAuthPage::NembrixAuthPage(const NembrixAuthConfig &config, const QString &title,
                                 std::optional<QString> subtitle, bool showAppMark, QWidget *parent)
    : QWidget(parent) {
    const auto texts = NembrixAuthLocalizations::of(parent);

    card_ = new toolkit::Card;
    card_->setCut(toolkit::cuts::card);
    card_->setContentsMargins(24, 16, 24, 28);
    column_ = new QVBoxLayout(card_);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(14);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    back_ = toolkit::makeIconButton(QStringLiteral("arrow_back"), texts->back(), card_);
    back_->setObjectName(QStringLiteral("nembrix-auth-back"));
    back_->setFixedSize(40, 40);
    // Pops only while this page is, or sits inside, the navigator's current page, so a click
    // arriving after another page has come on top does not close that one.
    connect(back_, &QToolButton::clicked, this, [this] {
        auto *nav = toolkit::Navigator::of(this);
        QWidget *top = nav ? nav->currentPage() : nullptr;
        if (top && (top == this || top->isAncestorOf(this))) nav->pop();
    });
    // Stands in for the hidden back button at the same height of 40, so the row does not shrink on
    // a first page.
    backSpacer_ = new QWidget(card_);
    backSpacer_->setFixedSize(1, 40);
    top->addWidget(back_);
    top->addWidget(backSpacer_);
    top->addStretch(1);
    top->addWidget(new NembrixAccountsMark(*texts, card_), 0, Qt::AlignVCenter);
    column_->addLayout(top);

    if (showAppMark && config.appMark) {
        header_ = new NembrixAppMarkHeader(config.appMark(nullptr), QColor(), nullptr, 56.0, card_);
        column_->addWidget(header_, 0, Qt::AlignHCenter);
    }

    title_ = new QLabel(title, card_);
    title_->setObjectName(QStringLiteral("nembrix-auth-title"));
    // Plain text keeps markup characters in a title literal instead of letting the label render
    // them.
    title_->setTextFormat(Qt::PlainText);
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    column_->addWidget(title_);

    subtitle_ = new QLabel(card_);
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setAlignment(Qt::AlignCenter);
    subtitle_->setWordWrap(true);
    column_->addWidget(subtitle_);
    setSubtitle(subtitle);
    column_->addSpacing(4);

    scaffold_ = new NembrixPreLoginScaffold(card_, 420.0, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scaffold_);
    updateBack();
    // Comes last because restyle uses the card, title and subtitle without null checks; only the
    // header is optional.
    Theme::follow(this, [this] { restyle(); });
}

void NembrixAuthPage::restyle() {
    const auto &t = Theme::of(this);
    const auto &s = t.colorScheme;
    // A scheme may leave the container colour unset, which reads as invalid; the plain surface
    // colour then takes its place.
    card_->setColor(s.surfaceContainerLow.isValid() ? s.surfaceContainerLow : s.surface);
    if (header_) header_->setColor(s.primary);
    title_->setFont(t.textTheme.headlineSmall.font());
    subtitle_->setFont(t.textTheme.bodyMedium.font());
    QPalette pal = subtitle_->palette();
    pal.setColor(QPalette::WindowText, s.onSurfaceVariant.isValid() ? s.onSurfaceVariant : s.onSurface);
    subtitle_->setPalette(pal);
}

void NembrixAuthPage::addChild(QWidget *child) {
    child->setParent(card_);
    column_->addWidget(child);
}

void NembrixAuthPage::setTitle(const QString &title) { title_->setText(title); }

void NembrixAuthPage::setSubtitle(const std::optional<QString> &subtitle) {
    subtitle_->setText(subtitle.value_or(QString()));
    // Visibility follows whether a value was given, not its length: nullopt hides the label and
    // the layout closes the gap, while an empty string keeps it in place.
    subtitle_->setVisible(subtitle.has_value());
}

void NembrixAuthPage::showEvent(QShowEvent *event) {
    // The navigator's stack may have changed since the constructor ran, so the button is worked
    // out again before the page appears.
    updateBack();
    QWidget::showEvent(event);
}

void NembrixAuthPage::updateBack() {
    // A page can go back when it is not the first page of its navigator.
    bool canClose = false;
    if (auto *nav = toolkit::Navigator::of(this)) {
        // Starts at 1 because index 0 has nothing beneath it. With depth 2, the page at index 1
        // gets the button and the one at 0 does not; with depth 1 the loop never runs. The
        // ancestor test covers a page nested inside the widget that was pushed.
        for (int i = 1; i < nav->depth(); ++i) {
            QWidget *p = nav->page(i);
            if (p && (p == this || p->isAncestorOf(this))) canClose = true;
        }
    }
    back_->setVisible(canClose);
    backSpacer_->setVisible(!canClose);
}

/*
 * Lays out the icon buttons of a message and fades them in and out. The constructor makes one
 * button per Action, bind() picks those to show, and refresh() names, labels and places them.
 * refresh() also runs when the speaking state, size, language or layout direction changes, so it
 * works from the stored fields alone. Clicks leave through one signal, triggered(), which carries
 * the action.
 */
#include "nembrix_ai/features/chat/message/message_action_row.h"

#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/controls.h"
#include "toolkit/plain_tool_tip.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QToolButton>
#include <QVariantAnimation>

namespace {

// keyPrefix is joined with the message id to form the button's object name. The table is indexed
// by Action value, so a new action needs its entry at the same position.
struct ButtonSpec {
    const char *keyPrefix;
    const char *icon;
};

// In enum order.
constexpr ButtonSpec kSpecs[] = {
    {"copy-reply-", "content_copy_outlined"}, {"read-aloud-", "volume_up"},  {"save-image-", "image_outlined"},
    {"retry-stronger-", "trending_up"},       {"regenerate-", "refresh"},    {"fork-", "call_split"},
    {"undo-", "undo"},                        {"edit-message-", "edit_outlined"},
};

} // namespace

MessageActionRow::MessageActionRow(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("message-actions"));
    for (const ButtonSpec &spec : kSpecs) {
        QToolButton *b = toolkit::makeIconButton(QString::fromLatin1(spec.icon), QString(), this);
        b->setProperty(toolkit::styleProps::iconSize, double(iconSize));
        b->hide();
        // Taken before the append, so the count so far is this button's index: 0 for copy, 1 for
        // readAloud.
        const Action action = Action(buttons_.size());
        connect(b, &QToolButton::clicked, this, [this, action] { emit triggered(action); });
        buttons_.append(b);
    }
    effect_ = new QGraphicsOpacityEffect(this);
    // Matches revealed_ being false at first; setRevealed(false) on a new row returns early and
    // relies on it.
    effect_->setOpacity(0);
    setGraphicsEffect(effect_);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    fade_ = new QVariantAnimation(this);
    fade_->setDuration(int(fadeDuration.count()));
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { effect_->setOpacity(v.toDouble()); });
}

QList<MessageActionRow::Action> MessageActionRow::actionsOf(const MessageBubbleInput &input) {
    const MessageFlags f = MessageFlags::of(input);
    QList<Action> list;
    if (input.message.role == MessageRole::user) {
        // Without this flag a user message gets no buttons, whichever handlers are set.
        if (!f.userRow) return list;
        if (input.actions.onFork) list << Action::fork;
        if (input.actions.onUndo) list << Action::undo;
        if (input.actions.onEdit) list << Action::edit;
        return list;
    }
    if (f.copy) list << Action::copy;
    if (f.readAloud) list << Action::readAloud;
    // Save as image has no flag of its own here and goes with copy.
    if (f.copy) list << Action::saveImage;
    if (f.stronger) list << Action::stronger;
    if (f.regenerate) list << Action::regenerate;
    if (f.fork) list << Action::fork;
    return list;
}

void MessageActionRow::bind(const MessageBubbleInput &input) {
    id_ = input.message.id;
    // The speaking and revealed states are left as they were, so a row reused for another message
    // needs them set separately.
    shown_ = actionsOf(input);
    refresh();
}

void MessageActionRow::setSpeaking(bool speaking) {
    if (speaking == speaking_) return;
    speaking_ = speaking;
    refresh();
}

QToolButton *MessageActionRow::button(Action action) const {
    // Also returns a button that is hidden at present; an index out of range gives null.
    return buttons_.value(int(action));
}

void MessageActionRow::refresh() {
    const AppStrings texts = AppStrings::of(this);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Hidden first, because the buttons of the previous message may not be among the new ones.
    for (QToolButton *b : buttons_) b->hide();
    int x = 0;
    for (const Action action : shown_) {
        QToolButton *b = buttons_[int(action)];
        const ButtonSpec &spec = kSpecs[int(action)];
        b->setObjectName(QString::fromLatin1(spec.keyPrefix) + id_);
        QString tip;
        QString icon = QString::fromLatin1(spec.icon);
        switch (action) {
        case Action::copy: tip = texts.copyReply(); break;
        case Action::readAloud:
            tip = speaking_ ? texts.stopReading() : texts.readAloud();
            if (speaking_) icon = QStringLiteral("stop_circle_outlined");
            break;
        case Action::saveImage: tip = texts.saveAsImage(); break;
        case Action::stronger: tip = texts.tryStronger(); break;
        case Action::regenerate: tip = texts.regenerate(); break;
        case Action::fork: tip = texts.forkConversation(); break;
        case Action::undo: tip = texts.undoLastTurn(); break;
        case Action::edit: tip = texts.editMessage(); break;
        }
        b->setProperty(toolkit::styleProps::icon, icon);
        toolkit::setPlainToolTip(b, tip);
        b->setAccessibleName(tip);
        // Right to left counts from the far edge: in a row 320 wide the second button, with x at
        // 32, goes to 320 - 32 - 32 = 256. That depends on the width, which is why resizeEvent()
        // calls refresh().
        const int left = rtl ? width() - x - buttonSize : x;
        b->setGeometry(left, 0, buttonSize, buttonSize);
        b->show();
        b->update();
        x += buttonSize;
    }
}

void MessageActionRow::setRevealed(bool revealed, bool animate) {
    // Comes before the early return and the fade, so a row that is fading out already ignores the
    // pointer.
    setAttribute(Qt::WA_TransparentForMouseEvents, !revealed);
    if (revealed == revealed_) return;
    revealed_ = revealed;
    // A fade still running would overwrite the opacity set directly below.
    fade_->stop();
    if (!animate) {
        effect_->setOpacity(revealed ? 1.0 : 0.0);
        return;
    }
    // Starting from the current opacity avoids a jump when a fade is reversed: a row hidden at 0.4
    // fades from 0.4 to 0, over the full duration.
    fade_->setStartValue(effect_->opacity());
    fade_->setEndValue(revealed ? 1.0 : 0.0);
    fade_->start();
}

double MessageActionRow::opacity() const {
    return effect_->opacity();
}

void MessageActionRow::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    refresh();
}

void MessageActionRow::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The tooltips and accessible names are looked up anew in refresh(), and the positions are
    // mirrored there.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) refresh();
}

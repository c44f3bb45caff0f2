/*
 * Keeps three flags, for pointer, keyboard focus and pin, and shows the actions while at least one
 * is set. The row's event filter, the application's focus signal and setPinned() each change one
 * flag and call refresh(), which starts the fade and announces the change. The fade's values reach
 * the actions through their opacity effect.
 */
#include "toolkit/hover_reveal.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <QWidget>

namespace toolkit {

HoverReveal::HoverReveal(QWidget *row, QWidget *actions) : QObject(row), row_(row), actions_(actions) {
    row->setAttribute(Qt::WA_Hover);
    row->installEventFilter(this);
    effect_ = new QGraphicsOpacityEffect(actions);
    effect_->setOpacity(0);
    actions->setGraphicsEffect(effect_);
    actions->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    fade_ = new QVariantAnimation(this);
    fade_->setDuration(int(fadeDuration.count()));
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        if (effect_) effect_->setOpacity(v.toDouble());
    });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        const bool inside = now && row_ && (now == row_ || row_->isAncestorOf(now));
        if (inside == focused_) return;
        focused_ = inside;
        refresh();
    });
    // A row built under the pointer or around the focused widget starts revealed, without waiting
    // for an event.
    hovered_ = row->underMouse();
    const QWidget *focus = QApplication::focusWidget();
    focused_ = focus && (focus == row || row->isAncestorOf(focus));
    refresh();
}

void HoverReveal::setPinned(bool pinned) {
    if (pinned_ == pinned) return;
    pinned_ = pinned;
    refresh();
}

double HoverReveal::opacity() const {
    return effect_ ? effect_->opacity() : 0.0;
}

bool HoverReveal::eventFilter(QObject *watched, QEvent *event) {
    if (watched == row_) {
        // Qt can send both kinds for one crossing; the flag lets only the first through.
        if (event->type() == QEvent::Enter || event->type() == QEvent::HoverEnter) {
            if (!hovered_) {
                hovered_ = true;
                refresh();
            }
        } else if (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave) {
            if (hovered_) {
                hovered_ = false;
                refresh();
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void HoverReveal::refresh() {
    const bool reveal = pinned_ || hovered_ || focused_;
    // The pointer setting follows the target state at once, not the end of the fade.
    if (actions_) actions_->setAttribute(Qt::WA_TransparentForMouseEvents, !reveal);
    if (reveal == revealed_) return;
    revealed_ = reveal;
    fade_->stop();
    // Starting from the present opacity avoids a jump when a fade is reversed midway, say at 0.4.
    fade_->setStartValue(opacity());
    fade_->setEndValue(reveal ? 1.0 : 0.0);
    fade_->start();
    emit revealedChanged(reveal);
}

} // namespace toolkit

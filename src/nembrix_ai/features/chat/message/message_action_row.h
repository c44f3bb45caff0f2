#pragma once
// The row of icon buttons under a message. An assistant message's: Copy, Read aloud (Stop
// reading while its message is spoken), Save as image, Try a stronger model, Regenerate,
// Fork; a user message's: Fork, Undo, Edit; each only where the message's flags allow it.
// Keys "copy-reply-<id>", "read-aloud-<id>", "save-image-<id>", "retry-stronger-<id>",
// "regenerate-<id>", "fork-<id>", "undo-<id>", "edit-message-<id>".
//
// The row is shown while its message is hovered, holds the focus or is being read aloud
// (the host decides, setRevealed), fading over 120 ms; hidden, it keeps its place and
// ignores the pointer, so revealing it never moves anything.

#include "nembrix_ai/features/chat/message/message_flags.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <chrono>

class QGraphicsOpacityEffect;
class QToolButton;
class QVariantAnimation;

class MessageActionRow : public QWidget {
    Q_OBJECT
public:
    enum class Action { copy, readAloud, saveImage, stronger, regenerate, fork, undo, edit };

    static constexpr int buttonSize = 32;
    static constexpr int iconSize = 18;
    static constexpr std::chrono::milliseconds fadeDuration{120};

    explicit MessageActionRow(QWidget *parent = nullptr);

    // The buttons `input` offers, keyed by its message id.
    void bind(const MessageBubbleInput &input);
    // The actions shown, in order.
    const QList<Action> &actions() const { return shown_; }
    static QList<Action> actionsOf(const MessageBubbleInput &input);
    static int widthFor(int buttons) { return buttons * buttonSize; }

    // Read aloud turns into Stop reading while the message is spoken.
    void setSpeaking(bool speaking);
    bool isSpeaking() const { return speaking_; }

    void setRevealed(bool revealed, bool animate = true);
    bool isRevealed() const { return revealed_; }
    double opacity() const;

    QToolButton *button(Action action) const;

signals:
    void triggered(MessageActionRow::Action action);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    QString id_;
    QList<Action> shown_;
    QList<QToolButton *> buttons_; // one per Action, in enum order
    bool speaking_ = false;
    bool revealed_ = false;
    QGraphicsOpacityEffect *effect_;
    QVariantAnimation *fade_;
};

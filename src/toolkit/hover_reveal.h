#pragma once
// Actions that appear while their row is hovered or holds the keyboard focus
// (so that a keyboard user who tabs into the row sees them), fading in and out
// over 120 ms. The actions keep their place while hidden: revealing them never
// changes the row's height or moves anything. Hidden, they ignore the pointer.
// The reveal never takes focus itself.
//
//     auto *reveal = new HoverReveal(bubbleRow, actionRow); // actionRow inside bubbleRow
//     reveal->setPinned(readAloud->isSpeaking(id));        // shown whatever the pointer does

#include <QObject>
#include <QPointer>

#include <chrono>

class QGraphicsOpacityEffect;
class QVariantAnimation;
class QWidget;

namespace toolkit {

class HoverReveal : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds fadeDuration{120};

    // Watches `row` (its parent) and fades `actions`, which lies inside it.
    HoverReveal(QWidget *row, QWidget *actions);

    // Shown while pinned, hovered or focused.
    void setPinned(bool pinned);
    bool isRevealed() const { return revealed_; }
    // The actions' opacity now (0 hidden .. 1 shown).
    double opacity() const;

signals:
    void revealedChanged(bool revealed);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    QPointer<QWidget> row_;
    QPointer<QWidget> actions_;
    QPointer<QGraphicsOpacityEffect> effect_; // owned by the actions
    QVariantAnimation *fade_;
    bool hovered_ = false;
    bool focused_ = false;
    bool pinned_ = false;
    bool revealed_ = false;
};

} // namespace toolkit

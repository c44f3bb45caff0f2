#pragma once

#include "nembrix_kit/nembrix_box_shadow.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <optional>

class QVariantAnimation;
class NembrixGlowHalo;

// Shows a child with a slow, drifting blue glow behind it: an 11-second loop through
// three keyframes. The shadows are cast by the child's rectangular bounds and reach
// beyond them without taking layout space: they are painted by a sibling placed just
// under the glow, so an animation frame repaints that sibling and lays out nothing.
class NembrixGlow : public QWidget {
    Q_OBJECT
public:
    static constexpr int lapMilliseconds = 11000;

    explicit NembrixGlow(QWidget *child, QWidget *parent = nullptr);
    ~NembrixGlow() override;

    QWidget *child() const { return child_; }

    // The base shadow and the two glows for `dark` at loop phase `v` (0 to 1).
    static std::array<NembrixBoxShadow, 3> shadows(bool dark, double v);
    // How far beyond the child the shadows can reach at any phase.
    static int haloMargin();
    // Paints the three shadows of `rect` in order; `scratch` is reused between frames.
    static void paintShadows(QPainter &painter, const QRectF &rect, bool dark, double v,
                             QImage *scratch = nullptr);

    // The platform asks for no animations: the loop stops and the phase-0 glow shows.
    void setReduceMotion(bool reduce);
    bool reduceMotion() const { return reduceMotion_; }
    // Light or dark glow follows the palette unless set here.
    void setDark(std::optional<bool> dark);
    bool isDark() const;

    bool isRunning() const;
    // The loop's current phase, also while stopped.
    double phase() const;
    // Moves the loop to `phase` (0 to 1), running or not.
    void setPhase(double phase);
    // The phase the shadows are painted at: 0 while motion is reduced.
    double paintedPhase() const { return reduceMotion_ ? 0.0 : phase(); }

signals:
    void frameChanged();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void syncTicker();
    void syncHalo();
    QVariantAnimation *controller();

    QWidget *child_;
    QPointer<NembrixGlowHalo> halo_;
    QVariantAnimation *controller_ = nullptr;
    int pausedAt_ = 0; // loop time in ms while not running
    bool reduceMotion_ = false;
    bool restacking_ = false;
    std::optional<bool> dark_;
    QImage scratch_;
};

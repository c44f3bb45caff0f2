#pragma once
// A change of theme shown as a short cross-fade: the window's look under the
// old theme is laid over it and fades out while the new theme is already in
// force underneath. One picture instead of a theme per frame: the widgets
// restyle once.

#include "toolkit/theme_data.h"

#include <QPixmap>
#include <QWidget>

class QVariantAnimation;

namespace toolkit {

class ThemeTransition : public QWidget {
    Q_OBJECT
public:
    static constexpr int durationMillis = 200;

    // Applies `theme` (Theme::apply). When `animate` and `over` is on screen,
    // the change cross-fades over `over` for durationMillis; a change during a
    // running fade starts from what is on screen.
    static void apply(QWidget *over, const ThemeData &theme, bool animate);
    // The fade running over `widget`, or null.
    static ThemeTransition *runningOver(const QWidget *widget);

    QVariantAnimation *animation() const { return animation_; }
    double opacity() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ThemeTransition(QWidget *over, QPixmap before);

    QPixmap before_;
    QVariantAnimation *animation_;
};

} // namespace toolkit

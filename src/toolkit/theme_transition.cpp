/*
 * Covers a widget with a picture of its present look and fades that picture out while the new
 * theme is already in force beneath. The static apply grabs the picture, retires a fade that is
 * still running, shows the new overlay and then switches the theme, so the restyling happens out
 * of sight. The animation's value is the opacity that paintEvent draws with, and the overlay
 * deletes itself when the animation ends.
 */
#include "toolkit/theme_transition.h"

#include "toolkit/theme.h"

#include <QPainter>
#include <QVariantAnimation>

namespace toolkit {

namespace {
const QString transitionKey = QStringLiteral("theme-transition");
}

ThemeTransition::ThemeTransition(QWidget *over, QPixmap before) : QWidget(over), before_(std::move(before)) {
    setObjectName(transitionKey);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(over->rect());
    animation_ = new QVariantAnimation(this);
    animation_->setStartValue(1.0);
    animation_->setEndValue(0.0);
    animation_->setDuration(durationMillis);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    // paintEvent reads the animation's value itself, so the overload of update without parameters
    // is picked and the signal's argument is dropped.
    connect(animation_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        hide();
        deleteLater();
    });
}

double ThemeTransition::opacity() const {
    return animation_->currentValue().toDouble();
}

ThemeTransition *ThemeTransition::runningOver(const QWidget *widget) {
    if (!widget) return nullptr;
    // A fade that was hidden and waits for deleteLater is still a child here, so hidden ones are
    // passed over.
    for (QObject *child : widget->children())
        if (auto *t = qobject_cast<ThemeTransition *>(child); t && !t->isHidden()) return t;
    return nullptr;
}

void ThemeTransition::apply(QWidget *over, const ThemeData &theme, bool animate) {
    ThemeTransition *running = runningOver(over);
    if (!animate || !over || !over->isVisible() || over->size().isEmpty()) {
        if (running) {
            // stop() does not emit finished, so the hiding and deletion tied to that signal are
            // done by hand.
            running->animation_->stop();
            running->hide();
            running->deleteLater();
        }
        Theme::apply(theme);
        return;
    }
    // The picture holds a running fade as it stands, so a second change goes on from there.
    QPixmap before = over->grab();
    if (running) {
        running->hide();
        running->deleteLater();
    }
    auto *fade = new ThemeTransition(over, std::move(before));
    fade->show();
    fade->raise();
    Theme::apply(theme);
    fade->animation_->start();
}

void ThemeTransition::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setOpacity(opacity());
    p.drawPixmap(rect(), before_);
}

} // namespace toolkit

#include "nembrix_kit/nembrix_glow.h"

#include "platform/system_appearance.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

struct Glow {
    double dx, dy, blur, opacity;
};
struct Keyframe {
    Glow first, second;
};

constexpr Keyframe keyframes[3] = {
    {{0, 6, 18, 0.14}, {0, 18, 38, 0.10}},
    {{-8, 10, 24, 0.20}, {12, 24, 46, 0.11}},
    {{9, 7, 20, 0.15}, {-10, 22, 42, 0.15}},
};

constexpr QRgb glowColor = 0xFF30B5F8;

NembrixBoxShadow glowShadow(const Glow &a, const Glow &b, double t, double boost) {
    auto mix = [t](double x, double y) { return x + (y - x) * t; };
    QColor c = QColor::fromRgba(glowColor);
    c.setAlphaF(float(std::clamp(mix(a.opacity, b.opacity) * boost, 0.0, 1.0)));
    return {c, QPointF(mix(a.dx, b.dx), mix(a.dy, b.dy)), mix(a.blur, b.blur), 0.0};
}

} // namespace

// Paints the glow's shadows outside the glow's own bounds, under it.
class NembrixGlowHalo : public QWidget {
public:
    NembrixGlowHalo(NembrixGlow *glow, QWidget *parent) : QWidget(parent), glow_(glow) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("nembrix-glow-halo"));
    }

protected:
    void paintEvent(QPaintEvent *) override {
        if (!glow_) return;
        QPainter painter(this);
        const int m = NembrixGlow::haloMargin();
        NembrixGlow::paintShadows(painter, QRectF(m, m, glow_->width(), glow_->height()), glow_->isDark(),
                                  glow_->paintedPhase(), &scratch_);
    }

private:
    QPointer<NembrixGlow> glow_;
    QImage scratch_;
};

std::array<NembrixBoxShadow, 3> NembrixGlow::shadows(bool dark, double v) {
    const double boost = dark ? 1.3 : 1.0;
    NembrixBoxShadow base;
    if (dark) {
        base.color = QColor(0xFF93C8EE);
        base.color.setAlphaF(0.3f);
        base.offset = QPointF(0, 0);
        base.blurRadius = 0.5;
    } else {
        base.color = QColor(0xFF0F172A);
        base.color.setAlphaF(0.05f);
        base.offset = QPointF(0, 1);
        base.blurRadius = 1.0;
    }
    const double scaled = 3.0 * v;
    const double a = std::floor(scaled);
    const int k = ((int(a) % 3) + 3) % 3;
    const double t = scaled - a;
    const Keyframe &from = keyframes[k], &to = keyframes[(k + 1) % 3];
    return {base, glowShadow(from.first, to.first, t, boost), glowShadow(from.second, to.second, t, boost)};
}

int NembrixGlow::haloMargin() {
    double reach = 0;
    for (const Keyframe &f : keyframes)
        for (const Glow &g : {f.first, f.second})
            reach = std::max(reach, std::max(std::abs(g.dx), std::abs(g.dy)) +
                                        std::ceil(3.0 * NembrixBoxShadow::sigmaFor(g.blur)));
    return int(std::ceil(reach)) + 2;
}

void NembrixGlow::paintShadows(QPainter &painter, const QRectF &rect, bool dark, double v, QImage *scratch) {
    for (const NembrixBoxShadow &s : shadows(dark, v)) nembrixPaintBoxShadow(painter, rect, s, scratch);
}

NembrixGlow::NembrixGlow(QWidget *child, QWidget *parent) : QWidget(parent), child_(child) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child_) layout->addWidget(child_);
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, [this] {
        if (halo_) halo_->update();
    });
    // A steady glow when the desktop asks for less motion.
    platform::followReducedMotion(this, [this](bool reduce) { setReduceMotion(reduce); });
}

NembrixGlow::~NembrixGlow() {
    if (halo_) delete halo_.data();
}

QVariantAnimation *NembrixGlow::controller() {
    if (!controller_) {
        controller_ = new QVariantAnimation(this);
        controller_->setStartValue(0.0);
        controller_->setEndValue(1.0);
        controller_->setDuration(lapMilliseconds);
        controller_->setLoopCount(-1);
        connect(controller_, &QVariantAnimation::valueChanged, this, [this] {
            if (halo_) halo_->update();
            else update();
            emit frameChanged();
        });
    }
    return controller_;
}

bool NembrixGlow::isRunning() const {
    return controller_ && controller_->state() == QAbstractAnimation::Running;
}

double NembrixGlow::phase() const {
    const int ms = isRunning() ? controller_->currentLoopTime() : pausedAt_;
    return double(ms) / lapMilliseconds;
}

void NembrixGlow::setPhase(double phase) {
    const int ms = std::min(int(std::lround(std::clamp(phase, 0.0, 1.0) * lapMilliseconds)), lapMilliseconds - 1);
    pausedAt_ = ms;
    if (isRunning()) controller_->setCurrentTime(ms);
    if (halo_) halo_->update();
    else update();
    emit frameChanged();
}

void NembrixGlow::setReduceMotion(bool reduce) {
    if (reduce == reduceMotion_) return;
    reduceMotion_ = reduce;
    syncTicker();
    if (halo_) halo_->update();
    else update();
    emit frameChanged();
}

void NembrixGlow::setDark(std::optional<bool> dark) {
    dark_ = dark;
    if (halo_) halo_->update();
}

bool NembrixGlow::isDark() const { return dark_ ? *dark_ : toolkit::Theme::of(this).colorScheme.isDark(); }

void NembrixGlow::syncTicker() {
    QVariantAnimation *c = controller();
    const bool wanted = !reduceMotion_ && isVisible();
    if (wanted && c->state() != QAbstractAnimation::Running) {
        // Carry on from where the loop stood, then lap from 0.
        const int at = pausedAt_;
        c->start();
        c->setCurrentTime(at);
    } else if (!wanted && c->state() == QAbstractAnimation::Running) {
        pausedAt_ = c->currentLoopTime();
        c->stop();
    }
}

void NembrixGlow::syncHalo() {
    QWidget *parent = parentWidget();
    if (!parent) {
        if (halo_) delete halo_.data();
        return;
    }
    if (!halo_ || halo_->parentWidget() != parent) {
        if (halo_) delete halo_.data();
        halo_ = new NembrixGlowHalo(this, parent);
    }
    const int m = haloMargin();
    halo_->setGeometry(geometry().adjusted(-m, -m, m, m));
    halo_->setVisible(isVisible());
    halo_->stackUnder(this);
}

bool NembrixGlow::event(QEvent *event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide: {
        const bool r = QWidget::event(event);
        syncHalo();
        syncTicker();
        return r;
    }
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ParentChange: {
        const bool r = QWidget::event(event);
        syncHalo();
        return r;
    }
    case QEvent::ZOrderChange:
        if (halo_ && !restacking_) {
            restacking_ = true;
            halo_->stackUnder(this);
            restacking_ = false;
        }
        break;
    case QEvent::PaletteChange:
        if (halo_) halo_->update();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void NembrixGlow::paintEvent(QPaintEvent *) {
    // Without a parent there is nowhere to spill into: keep the shadows inside.
    if (halo_ || parentWidget()) return;
    QPainter painter(this);
    paintShadows(painter, rect(), isDark(), paintedPhase(), &scratch_);
}

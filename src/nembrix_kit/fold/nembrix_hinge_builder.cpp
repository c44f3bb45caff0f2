#include "nembrix_kit/fold/nembrix_hinge_builder.h"

#include "nembrix_kit/fold/nembrix_fold.h"
#include "nembrix_kit/foldable/duo_media_query.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

NembrixHingeBuilder::NembrixHingeBuilder(Builder builder, QWidget *parent)
    : QWidget(parent), builder_(std::move(builder)) {}

std::optional<QRectF> NembrixHingeBuilder::localHinge(const std::optional<QRectF> &hinge, QPointF origin, QSizeF size) {
    if (!hinge || !std::isfinite(size.width()) || !std::isfinite(size.height())) return std::nullopt;
    const QRectF area(0, 0, size.width(), size.height());
    const QRectF h = hinge->translated(-origin);
    const bool overlaps = h.right() > 0 && h.left() < area.right() && h.bottom() > 0 && h.top() < area.bottom();
    if (!overlaps) return std::nullopt;
    return QRectF(QPointF(std::max(h.left(), 0.0), std::max(h.top(), 0.0)),
                  QPointF(std::min(h.right(), area.right()), std::min(h.bottom(), area.bottom())));
}

void NembrixHingeBuilder::attach() {
    if (foldChanged_) disconnect(foldChanged_);
    if (DuoMediaQuery *q = DuoMediaQuery::of(this)) {
        foldChanged_ = connect(q, &DuoMediaQuery::changed, this, [this](FoldableAspects changed) {
            if (changed & NembrixFold::aspectsOf(this)) rebuild();
        });
    }
}

void NembrixHingeBuilder::rebuild() {
    const std::optional<QRectF> hinge = NembrixFold::of(this).hinge;
    if (hinge && !syncQueued_) {
        syncQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            syncQueued_ = false;
            syncOrigin();
        });
    }
    lastHinge_ = localHinge(hinge, origin_, QSizeF(size()));
    if (builder_) builder_(*this, QSizeF(size()), lastHinge_);
}

void NembrixHingeBuilder::syncOrigin() {
    if (!parentWidget()) return;
    const QPointF now = mapTo(window(), QPoint(0, 0));
    if (now != origin_) {
        origin_ = now;
        rebuild();
    }
}

bool NembrixHingeBuilder::event(QEvent *event) {
    const bool result = QWidget::event(event);
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
        attach();
        rebuild();
        break;
    case QEvent::Resize:
    case QEvent::LayoutDirectionChange:
        rebuild();
        break;
    case QEvent::Move:
        if (lastHinge_ || NembrixFold::of(this).hinge) syncOrigin();
        break;
    default:
        break;
    }
    return result;
}

// ---- hinge-safe area

NembrixHingeSafeArea::NembrixHingeSafeArea(QWidget *child, NembrixHingeSide side, QWidget *parent)
    : NembrixHingeBuilder(
          [](NembrixHingeBuilder &self, const QSizeF &size, std::optional<QRectF> hinge) {
              auto &area = static_cast<NembrixHingeSafeArea &>(self);
              const QMarginsF m = hinge ? insetsFor(*hinge, size, area.side_, area.layoutDirection()) : QMarginsF();
              if (area.layout())
                  area.layout()->setContentsMargins(int(std::lround(m.left())), int(std::lround(m.top())),
                                                    int(std::lround(m.right())), int(std::lround(m.bottom())));
          },
          parent),
      child_(child), side_(side) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child_) layout->addWidget(child_);
}

QMarginsF NembrixHingeSafeArea::insetsFor(const QRectF &r, QSizeF size, NembrixHingeSide side,
                                          Qt::LayoutDirection direction) {
    const double W = size.width(), H = size.height();
    if (r.width() > r.height()) {
        bool above = true;
        switch (side) {
        case NembrixHingeSide::larger: above = r.top() >= H - r.bottom(); break;
        case NembrixHingeSide::start: above = true; break;
        case NembrixHingeSide::end: above = false; break;
        }
        return above ? QMarginsF(0, 0, 0, H - r.top()) : QMarginsF(0, r.bottom(), 0, 0);
    }
    const bool rtl = direction == Qt::RightToLeft;
    bool left = true;
    switch (side) {
    case NembrixHingeSide::larger: {
        const double leftSpace = r.left(), rightSpace = W - r.right();
        left = leftSpace > rightSpace || (leftSpace == rightSpace && !rtl);
        break;
    }
    case NembrixHingeSide::start: left = !rtl; break;
    case NembrixHingeSide::end: left = rtl; break;
    }
    return left ? QMarginsF(0, 0, W - r.left(), 0) : QMarginsF(r.right(), 0, 0, 0);
}

QMarginsF NembrixReadableWidth::insetsFor(double width) {
    if (!std::isfinite(width)) return QMarginsF();
    const double side = std::max(0.0, (width - maxWidth) / 2.0);
    return QMarginsF(side, 0, side, 0);
}

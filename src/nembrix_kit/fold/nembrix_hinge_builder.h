#pragma once

#include <QMetaObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

// Hands a layout the hinge in its own coordinates, clipped to its area, or nothing.
// The window position is measured after each layout, so the first layout after the
// widget appears or moves uses the previous position.
class NembrixHingeBuilder : public QWidget {
    Q_OBJECT
public:
    // Lays the builder's children out for its size and the local hinge.
    using Builder = std::function<void(NembrixHingeBuilder &self, const QSizeF &size, std::optional<QRectF> hinge)>;

    explicit NembrixHingeBuilder(Builder builder, QWidget *parent = nullptr);

    // `hinge` (window coordinates) moved by -`origin` and clipped to (0, 0, size); none
    // when it only touches or misses the area, or when the size is unbounded.
    static std::optional<QRectF> localHinge(const std::optional<QRectF> &hinge, QPointF origin, QSizeF size);

    QPointF origin() const { return origin_; }
    // The hinge the last layout got.
    std::optional<QRectF> lastHinge() const { return lastHinge_; }

protected:
    bool event(QEvent *event) override;
    void rebuild();

private:
    void attach();
    void syncOrigin();

    Builder builder_;
    QPointF origin_;
    std::optional<QRectF> lastHinge_;
    QMetaObject::Connection foldChanged_;
    bool syncQueued_ = false;
};

enum class NembrixHingeSide { larger, start, end };

// Keeps its child on one side of the hinge; without a hinge the child fills it.
class NembrixHingeSafeArea : public NembrixHingeBuilder {
    Q_OBJECT
public:
    explicit NembrixHingeSafeArea(QWidget *child, NembrixHingeSide side = NembrixHingeSide::larger,
                                  QWidget *parent = nullptr);

    QWidget *child() const { return child_; }
    NembrixHingeSide side() const { return side_; }

    // The child's insets for a local hinge `r` in an area of `size`; one side only.
    static QMarginsF insetsFor(const QRectF &r, QSizeF size, NembrixHingeSide side, Qt::LayoutDirection direction);

private:
    QWidget *child_;
    NembrixHingeSide side_;
};

// Centres content in a column at most 720 wide.
struct NembrixReadableWidth {
    static constexpr double maxWidth = 720.0;
    // Left and right insets of max(0, (width - 720) / 2); none for an unbounded width.
    static QMarginsF insetsFor(double width);
};

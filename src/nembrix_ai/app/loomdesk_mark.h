#pragma once
// The product mark: a cut-corner speech bubble with a fast-forward accent.

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <optional>

class QPainter;
class QPainterPath;

class LoomdeskMark : public QWidget {
    Q_OBJECT
public:
    static constexpr QRgb kAccent = 0x3087CE;
    static constexpr QRgb kFallbackBody = 0x0B0D0F;

    explicit LoomdeskMark(qreal size, std::optional<QColor> color = std::nullopt,
                          QWidget* parent = nullptr);

    qreal markSize() const { return size_; }
    const std::optional<QColor>& color() const { return color_; }
    void setColor(std::optional<QColor> color);

    // The given colour, else the text colour of the surrounding widgets, else
    // near-black when the mark stands alone.
    QColor bodyColor() const;

    // Body with its hole and the accent, both in area coordinates: scaled to
    // the shorter side, centred horizontally, at the top.
    static QPainterPath bodyPath(const QRectF& area);
    static QPainterPath accentPath(const QRectF& area);
    static void paint(QPainter& painter, const QRectF& area, const QColor& body);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    qreal size_;
    std::optional<QColor> color_;
};

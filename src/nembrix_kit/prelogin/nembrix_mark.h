#pragma once

#include <QColor>
#include <QPainterPath>
#include <QWidget>

#include <array>
#include <optional>

class QPainter;

// The maker's mark, drawn from vector paths into a size x size box: two accent lenses
// and two ink wings that nest, each shrunk a little about its own anchor to open gaps.
class NembrixMark : public QWidget {
    Q_OBJECT
public:
    // The box the design is drawn in.
    static constexpr double designWidth = 101.67;
    static constexpr double designHeight = 100.0;
    static constexpr double partScale = 0.92;

    explicit NembrixMark(double size = 16.0, QWidget *parent = nullptr);

    double markSize() const { return size_; }
    void setMarkSize(double size);

    // Dark or light ink follows the palette unless set here.
    void setDark(std::optional<bool> dark);
    QColor ink() const;

    static QColor accentColor();
    static QColor inkFor(bool dark);
    // The four parts in design units, already shrunk, in the order part 1, 2, 3, 4.
    static std::array<QPainterPath, 4> parts();
    // Paints the mark scaled to `boxWidth` with its top-left at the painter's origin.
    static void paintMark(QPainter &painter, double boxWidth, const QColor &ink);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool isDark() const;

    double size_;
    std::optional<bool> dark_;
    QColor paintedInk_;
};

// True when the palette reads as a dark theme (window darker than its text).
bool nembrixPaletteIsDark(const QPalette &palette);

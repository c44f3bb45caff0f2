#pragma once
// Material Icons by name, drawn from the icon font's ligatures ("add",
// "arrow_back", "content_copy"...). Directional icons mirror in right-to-left
// layouts. The font has one style: an "_outlined" name ("image_outlined") is
// drawn with its base glyph ("image").

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QWidget>

class QPainter;

namespace toolkit {

class Icons {
public:
    // The icon font at `pixelSize`.
    static QFont font(double pixelSize);
    // Paints the icon `name` centred in `rect`, sized to the smaller side.
    static void paint(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color,
                      Qt::LayoutDirection direction = Qt::LeftToRight);
    // A QIcon for standard widgets; `color` invalid = the widget's text colour
    // is not known here, so the theme's on-surface colour is used.
    static QIcon icon(const QString &name, const QColor &color = QColor());
    // The ligature drawn for `name`: the name without an "_outlined" ending.
    static QString glyphName(const QString &name);
    // Whether the name mirrors in right-to-left layouts (arrows and chevrons).
    static bool mirrorsInRtl(const QString &name);
};

// A widget showing one icon; colour follows the palette's window text unless set.
class IconView : public QWidget {
    Q_OBJECT
public:
    explicit IconView(const QString &name, double size = 24, QWidget *parent = nullptr);
    void setName(const QString &name);
    QString name() const { return name_; }
    void setColor(const QColor &c);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString name_;
    double size_;
    QColor color_;
};

} // namespace toolkit

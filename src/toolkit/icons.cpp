/*
 * Draws icons as text: the name is set in the icon font, whose ligature turns it into one glyph.
 * Icons::paint() does this for both users, the engine behind a QIcon and the IconView widget,
 * which differ in where their default colour comes from and in whether they pass a layout
 * direction.
 */
#include "toolkit/icons.h"

#include "toolkit/fonts.h"
#include "toolkit/theme.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSet>

namespace toolkit {

QFont Icons::font(double pixelSize) {
    Fonts::ensureLoaded();
    QFont f(fontFamilies::icons);
    f.setFamilies({fontFamilies::icons});
    // Rounded to the nearest pixel, 23.5 giving 24, and held at 1 or more since Qt refuses a pixel
    // size of zero.
    f.setPixelSize(std::max(1, int(pixelSize + 0.5)));
    // Without merging, a character the icon font lacks is not borrowed from another font.
    f.setStyleStrategy(QFont::NoFontMerging);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

QString Icons::glyphName(const QString &name) {
    static const QLatin1String outlined("_outlined");
    return name.endsWith(outlined) ? name.chopped(outlined.size()) : name;
}

bool Icons::mirrorsInRtl(const QString &name) {
    static const QSet<QString> names = {
        QStringLiteral("arrow_back"),    QStringLiteral("arrow_forward"),  QStringLiteral("chevron_left"),
        QStringLiteral("chevron_right"), QStringLiteral("send"),           QStringLiteral("arrow_back_ios"),
        QStringLiteral("arrow_forward_ios"), QStringLiteral("navigate_next"), QStringLiteral("navigate_before"),
        QStringLiteral("reply"),         QStringLiteral("undo"),           QStringLiteral("redo"),
        QStringLiteral("logout"),        QStringLiteral("login"),          QStringLiteral("open_in_new"),
        QStringLiteral("last_page"),     QStringLiteral("first_page"),
    };
    return names.contains(name);
}

void Icons::paint(QPainter &p, const QRectF &rect, const QString &name, const QColor &color,
                  Qt::LayoutDirection direction) {
    const double side = std::min(rect.width(), rect.height());
    if (side <= 0 || name.isEmpty()) return;
    // The caller's painter gets its font, pen and transform back at restore().
    p.save();
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font(side));
    p.setPen(color);
    const QRectF box(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    if (direction == Qt::RightToLeft && mirrorsInRtl(name)) {
        // Flipped about the box's own centre, so the icon stays in place: with a box from 10 to 34
        // the centre is 22, and x = 10 lands on 34.
        p.translate(box.center());
        p.scale(-1, 1);
        p.translate(-box.center());
    }
    p.drawText(box, Qt::AlignCenter, glyphName(name));
    p.restore();
}

namespace {
class GlyphEngine : public QIconEngine {
public:
    GlyphEngine(QString name, QColor color) : name_(std::move(name)), color_(std::move(color)) {}
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override {
        // The theme is asked at each paint, so an icon made without a colour is not tied to the
        // theme of its creation.
        QColor c = color_.isValid() ? color_ : Theme::current().colorScheme.onSurface;
        // Scales the colour's own alpha: an opaque colour drops to 0.38, a half transparent one to
        // 0.19.
        if (mode == QIcon::Disabled) c.setAlphaF(c.alphaF() * 0.38);
        Icons::paint(*painter, rect, name_, c);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pm(size);
        // A new QPixmap holds undefined pixels until it is filled.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(), size), mode, state);
        return pm;
    }
    QIconEngine *clone() const override { return new GlyphEngine(name_, color_); }
    QString iconName() override { return name_; }

private:
    QString name_;
    QColor color_;
};
} // namespace

QIcon Icons::icon(const QString &name, const QColor &color) {
    // The QIcon takes ownership of the engine.
    return QIcon(new GlyphEngine(name, color));
}

IconView::IconView(const QString &name, double size, QWidget *parent) : QWidget(parent), name_(name), size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

void IconView::setName(const QString &name) {
    if (name_ == name) return;
    name_ = name;
    update();
}

// An invalid colour brings back the palette's window text.
void IconView::setColor(const QColor &c) {
    color_ = c;
    update();
}

QSize IconView::sizeHint() const {
    const int s = int(size_ + 0.5);
    return {s, s};
}

void IconView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    QColor c = color_.isValid() ? color_ : palette().color(QPalette::WindowText);
    if (!isEnabled()) c.setAlphaF(c.alphaF() * 0.38);
    Icons::paint(p, QRectF(rect()), name_, c, layoutDirection());
}

} // namespace toolkit

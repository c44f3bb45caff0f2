#include "nembrix_kit/prelogin/nembrix_app_mark_header.h"

#include "nembrix_kit/nembrix_cut_border.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace {

class MarkTile : public QWidget {
public:
    MarkTile(QWidget *mark, const QColor &color, double size) : color_(color) {
        setObjectName(QStringLiteral("nembrix-app-mark-tile"));
        const int side = int(std::ceil(size));
        setFixedSize(side, side);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        if (mark) layout->addWidget(mark, 0, Qt::AlignCenter);
    }

    void setColor(const QColor &color) {
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        NembrixCutBorder(NembrixAppMarkHeader::tileCut).fill(painter, QRectF(rect()), color_);
    }

private:
    QColor color_;
};

} // namespace

NembrixAppMarkHeader::NembrixAppMarkHeader(QWidget *mark, const QColor &color, QWidget *title, double size,
                                           QWidget *parent)
    : QWidget(parent), tile_(new MarkTile(mark, color, size)), title_(title) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(tile_, 0, Qt::AlignHCenter);
    column->addSpacing(gap);
    if (title) {
        titleHasFont_ = title->testAttribute(Qt::WA_SetFont);
        if (auto *label = qobject_cast<QLabel *>(title)) label->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
    }
}

void NembrixAppMarkHeader::setColor(const QColor &color) { static_cast<MarkTile *>(tile_)->setColor(color); }

bool NembrixAppMarkHeader::event(QEvent *event) {
    // The theme's headline style, unless the title brings a font of its own; read once
    // the header knows which theme it is under.
    if (title_ && !titleHasFont_ && (event->type() == QEvent::Polish || event->type() == QEvent::ParentChange))
        title_->setFont(toolkit::Theme::of(this).textTheme.headlineSmall.font());
    return QWidget::event(event);
}

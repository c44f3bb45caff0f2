#include "nembrix_ai/app/update_views.h"

#include "nembrix_ai/app/app_updater.h"
#include "nembrix_ai/l10n/app_strings.h"

#include <QPainter>
#include <QPen>

namespace update_views {

QLabel *makeIcon(int pixelSize, QWidget *parent) {
    auto *icon = new QLabel(QStringLiteral("system_update"), parent);
    QFont font(QStringLiteral("Material Icons"));
    font.setPixelSize(pixelSize);
    icon->setFont(font);
    icon->setTextFormat(Qt::PlainText);
    icon->setFixedSize(pixelSize, pixelSize);
    icon->setAlignment(Qt::AlignCenter);
    icon->setAccessibleName(QString());
    return icon;
}

QString installLabel(const AppUpdater &updater, const AppStrings &strings) {
    return updater.opensInstaller() ? strings.updateOpenInstaller() : strings.updateRestart();
}

Spinner::Spinner(QWidget *parent) : QWidget(parent) {
    setFixedSize(20, 20);
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, [this]() {
        angle_ = (angle_ + 8) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Highlight), 2.5, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    painter.drawArc(ring, -angle_ * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent *) { timer_.start(); }
void Spinner::hideEvent(QHideEvent *) { timer_.stop(); }

} // namespace update_views

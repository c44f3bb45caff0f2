/*
 * Lays out a title and a description beside a switch and makes the whole row act as that switch. A
 * click on the row is forwarded to the switch, whose owner connects to it through toggle(). The
 * look of the labels follows the switch's enabled state, so restyle() runs on theme changes and
 * whenever the row is enabled or disabled.
 */
#include "nembrix_ai/features/settings/setting_switch_row.h"

#include "toolkit/model_switch.h"
#include "toolkit/painting.h"
#include "toolkit/start_alignment.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

SettingSwitchRow::SettingSwitchRow(const QString &key, QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(16);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("title"));
    title_->setWordWrap(true);
    body_ = new QLabel(this);
    body_->setObjectName(QStringLiteral("body"));
    body_->setWordWrap(true);
    toolkit::keepAlignedToStart(title_);
    toolkit::keepAlignedToStart(body_);
    texts->addWidget(title_);
    texts->addWidget(body_);
    row->addLayout(texts, 1);
    toggle_ = new toolkit::ModelSwitch(QString(), this);
    // The key names the switch, not the row, so a lookup by that name finds the control itself.
    toggle_->setObjectName(key);
    row->addWidget(toggle_, 0, Qt::AlignVCenter);
    setCursor(Qt::PointingHandCursor);
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &SettingSwitchRow::restyle);
    restyle();
}

void SettingSwitchRow::setTexts(const QString &title, const QString &body) {
    title_->setText(title);
    body_->setText(body);
    // The switch is created with an empty text, so a screen reader needs the title from here.
    toggle_->setAccessibleName(title);
}

void SettingSwitchRow::restyle() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    const bool enabled = toggle_->isEnabled();
    const auto paint = [&](QLabel *label, const toolkit::TextStyle &style, const QColor &color) {
        label->setFont(style.font());
        QPalette palette = label->palette();
        // Disabled labels keep their own colour at 0.6 opacity, so title and description still
        // differ.
        palette.setColor(QPalette::WindowText, enabled ? color : toolkit::withAlphaF(color, 0.6));
        label->setPalette(palette);
    };
    paint(title_, theme.textTheme.bodyLarge, theme.colorScheme.onSurface);
    paint(body_, theme.textTheme.bodyMedium, theme.colorScheme.onSurfaceVariant);
}

void SettingSwitchRow::mouseReleaseEvent(QMouseEvent *event) {
    // Releasing outside the row cancels the click, and a disabled switch is left alone.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && toggle_->isEnabled())
        toggle_->click();
    QWidget::mouseReleaseEvent(event);
}

void SettingSwitchRow::changeEvent(QEvent *event) {
    // Qt passes the enabled state to child widgets before it sends this event, so restyle() reads
    // the switch's new state.
    if (event->type() == QEvent::EnabledChange) restyle();
    QWidget::changeEvent(event);
}

#include "nembrix_ai/app/update_ready_bar.h"

#include "nembrix_ai/app/app_updater.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/icons.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

class BarSurface : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter(this).fillRect(rect(), toolkit::Theme::of(this).colorScheme.primaryContainer);
    }
};

} // namespace

UpdateReadyBar::UpdateReadyBar(AppUpdater *updater, QWidget *child, QWidget *parent)
    : QWidget(parent), updater_(updater), child_(child) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    bar_ = new BarSurface(this);
    bar_->setObjectName(QStringLiteral("update-bar"));
    auto *row = new QHBoxLayout(bar_);
    row->setContentsMargins(16, 4, 8, 4);
    row->setSpacing(12);
    icon_ = new toolkit::IconView(QStringLiteral("system_update"), 18, bar_);
    row->addWidget(icon_);
    text_ = new QLabel(bar_);
    text_->setObjectName(QStringLiteral("update-bar-text"));
    text_->setTextFormat(Qt::PlainText); // the version comes from the manifest
    row->addWidget(text_, 1);
    button_ = toolkit::makeButton(QString(), toolkit::ButtonVariant::text, bar_);
    button_->setObjectName(QStringLiteral("update-bar-restart"));
    row->addWidget(button_);
    column->addWidget(bar_);

    if (child_) column->addWidget(child_, 1);

    connect(button_, &QPushButton::clicked, this, [this]() {
        if (updater_) toolkit::fireAndForget(updater_->install());
    });
    if (updater_) connect(updater_, &AppUpdater::changed, this, &UpdateReadyBar::refresh);
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &UpdateReadyBar::refresh);
    refresh();
}

void UpdateReadyBar::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) refresh();
    QWidget::changeEvent(event);
}

void UpdateReadyBar::refresh() {
    const bool ready = updater_ && updater_->status() == UpdateStatus::ready;
    bar_->setVisible(ready);
    if (!ready) return;

    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    const QColor onContainer = theme.colorScheme.onPrimaryContainer;
    icon_->setColor(onContainer);
    text_->setFont(theme.textTheme.bodyMedium.font());
    QPalette palette = text_->palette();
    palette.setColor(QPalette::WindowText, onContainer);
    text_->setPalette(palette);

    const AppStrings strings = AppStrings::of(this);
    const auto &release = updater_->release();
    text_->setText(strings.updateReady(release ? release->label() : QString()));
    button_->setText(updater_->opensInstaller() ? strings.updateOpenInstaller() : strings.updateRestart());
}

#include "nembrix_ai/app/update_ready_bar.h"

#include "nembrix_ai/app/app_updater.h"
#include "nembrix_ai/app/update_views.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/async.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The bar's own surface: a tint of the accent colour.
class BarSurface : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        QColor tint = palette().color(QPalette::Highlight);
        tint.setAlphaF(0.16);
        painter.fillRect(rect(), palette().color(QPalette::Window));
        painter.fillRect(rect(), tint);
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
    row->setContentsMargins(16, 6, 8, 6);
    row->setSpacing(10);
    row->addWidget(update_views::makeIcon(18, bar_));
    text_ = new QLabel(bar_);
    text_->setObjectName(QStringLiteral("update-bar-text"));
    text_->setTextFormat(Qt::PlainText); // the version comes from the manifest
    row->addWidget(text_, 1);
    button_ = new QPushButton(bar_);
    button_->setObjectName(QStringLiteral("update-bar-restart"));
    button_->setFlat(true);
    button_->setCursor(Qt::PointingHandCursor);
    row->addWidget(button_);
    column->addWidget(bar_);

    if (child_) column->addWidget(child_, 1);

    connect(button_, &QPushButton::clicked, this, [this]() {
        if (updater_) toolkit::fireAndForget(updater_->install());
    });
    if (updater_) connect(updater_, &AppUpdater::changed, this, &UpdateReadyBar::refresh);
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
    const AppStrings strings = AppStrings::of(this);
    const auto &release = updater_->release();
    text_->setText(strings.updateReady(release ? release->label() : QString()));
    button_->setText(update_views::installLabel(*updater_, strings));
}

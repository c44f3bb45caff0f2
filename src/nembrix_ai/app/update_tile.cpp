#include "nembrix_ai/app/update_tile.h"

#include "nembrix_ai/app/app_updater.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/async.h"
#include "toolkit/icons.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

UpdateTile::UpdateTile(AppUpdater *updater, QWidget *parent) : toolkit::Card(parent), updater_(updater) {
    auto *card = new QVBoxLayout(this);
    card->setContentsMargins(contentsMargins() - QMargins(8, 8, 8, 8));

    auto *tile = new QWidget(this);
    tile->setObjectName(QStringLiteral("update-tile"));
    card->addWidget(tile);
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(16);
    icon_ = new toolkit::IconView(QStringLiteral("system_update"), 24, tile);
    row->addWidget(icon_);

    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    title_ = new QLabel(tile);
    title_->setObjectName(QStringLiteral("update-tile-title"));
    subtitle_ = new QLabel(tile);
    subtitle_->setObjectName(QStringLiteral("update-tile-subtitle"));
    subtitle_->setTextFormat(Qt::PlainText); // may hold the manifest's version
    subtitle_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);

    check_ = toolkit::makeButton(QString(), toolkit::ButtonVariant::text, tile);
    check_->setObjectName(QStringLiteral("update-check"));
    spinner_ = new toolkit::BusySpinner(20, tile);
    spinner_->setObjectName(QStringLiteral("update-progress"));
    install_ = toolkit::makeButton(QString(), toolkit::ButtonVariant::filled, tile);
    install_->setObjectName(QStringLiteral("update-restart"));
    for (QWidget *w : {static_cast<QWidget *>(check_), static_cast<QWidget *>(spinner_), static_cast<QWidget *>(install_)})
        row->addWidget(w, 0, Qt::AlignVCenter);

    connect(check_, &QPushButton::clicked, this, [this]() {
        if (updater_) toolkit::fireAndForget(updater_->check());
    });
    connect(install_, &QPushButton::clicked, this, [this]() {
        if (updater_) toolkit::fireAndForget(updater_->install());
    });
    if (updater_) connect(updater_, &AppUpdater::changed, this, &UpdateTile::refresh);
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &UpdateTile::refresh);
    refresh();
}

void UpdateTile::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) refresh();
    toolkit::Card::changeEvent(event);
}

void UpdateTile::refresh() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    title_->setFont(theme.textTheme.bodyLarge.font());
    subtitle_->setFont(theme.textTheme.bodyMedium.font());
    QPalette palette = subtitle_->palette();
    palette.setColor(QPalette::WindowText, theme.colorScheme.onSurfaceVariant);
    subtitle_->setPalette(palette);

    const AppStrings strings = AppStrings::of(this);
    title_->setText(strings.updateTitle());
    const UpdateStatus status = updater_ ? updater_->status() : UpdateStatus::idle;
    const QString version = updater_ && updater_->release() ? updater_->release()->label() : QString();
    switch (status) {
    case UpdateStatus::idle: subtitle_->setText(strings.updateChecking()); break;
    case UpdateStatus::upToDate: subtitle_->setText(strings.updateUpToDate(updater_->currentLabel())); break;
    case UpdateStatus::downloading: subtitle_->setText(strings.updateDownloading(version)); break;
    case UpdateStatus::ready: subtitle_->setText(strings.updateReady(version)); break;
    case UpdateStatus::failed: subtitle_->setText(strings.updateFailed()); break;
    }
    check_->setText(strings.updateCheck());
    check_->setVisible(status == UpdateStatus::upToDate || status == UpdateStatus::failed);
    spinner_->setVisible(status == UpdateStatus::downloading);
    install_->setVisible(status == UpdateStatus::ready);
    if (updater_) install_->setText(updater_->opensInstaller() ? strings.updateOpenInstaller() : strings.updateRestart());
}

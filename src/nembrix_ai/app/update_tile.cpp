#include "nembrix_ai/app/update_tile.h"

#include "nembrix_ai/app/app_updater.h"
#include "nembrix_ai/app/update_views.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/async.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

UpdateTile::UpdateTile(AppUpdater *updater, QWidget *parent) : QFrame(parent), updater_(updater) {
    setFrameShape(QFrame::StyledPanel);
    auto *card = new QVBoxLayout(this);
    card->setContentsMargins(0, 0, 0, 0);

    auto *tile = new QWidget(this);
    tile->setObjectName(QStringLiteral("update-tile"));
    card->addWidget(tile);
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(16);
    row->addWidget(update_views::makeIcon(24, tile));

    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    title_ = new QLabel(tile);
    title_->setObjectName(QStringLiteral("update-tile-title"));
    QFont titleFont = title_->font();
    titleFont.setWeight(QFont::Medium);
    title_->setFont(titleFont);
    subtitle_ = new QLabel(tile);
    subtitle_->setObjectName(QStringLiteral("update-tile-subtitle"));
    subtitle_->setTextFormat(Qt::PlainText); // may hold the manifest's version
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);

    check_ = new QPushButton(tile);
    check_->setObjectName(QStringLiteral("update-check"));
    check_->setFlat(true);
    spinner_ = new update_views::Spinner(tile);
    spinner_->setObjectName(QStringLiteral("update-progress"));
    install_ = new QPushButton(tile);
    install_->setObjectName(QStringLiteral("update-restart"));
    install_->setDefault(true);
    for (QWidget *w : {static_cast<QWidget *>(check_), spinner_, static_cast<QWidget *>(install_)}) {
        w->setCursor(Qt::PointingHandCursor);
        row->addWidget(w, 0, Qt::AlignVCenter);
    }

    connect(check_, &QPushButton::clicked, this, [this]() {
        if (updater_) toolkit::fireAndForget(updater_->check());
    });
    connect(install_, &QPushButton::clicked, this, [this]() {
        if (updater_) toolkit::fireAndForget(updater_->install());
    });
    if (updater_) connect(updater_, &AppUpdater::changed, this, &UpdateTile::refresh);
    refresh();
}

void UpdateTile::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) refresh();
    QFrame::changeEvent(event);
}

void UpdateTile::refresh() {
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
    if (updater_) install_->setText(update_views::installLabel(*updater_, strings));
}

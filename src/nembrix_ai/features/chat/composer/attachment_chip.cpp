/*
 * Shows one attachment as a row and keeps it in step with an entry it shares with others. The
 * constructor builds the child widgets and then calls refresh(), which copies name, error and
 * state into them; theme changes, language changes and syncState() lead back to it. shownState_
 * keeps the state of that last copy, and both spinner and veil follow it. The picture takes a path
 * of its own: judged in the constructor, decoded asynchronously, stored in picture_ and painted by
 * the nested thumbnail, which reads the chip's fields directly.
 */
#include "nembrix_ai/features/chat/composer/attachment_chip.h"

#include "nembrix_ai/app/error_text.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/controls.h"
#include "toolkit/elided_label.h"
#include "toolkit/icons.h"
#include "toolkit/painting.h"
#include "toolkit/picture_decode.h"
#include "toolkit/plain_tool_tip.h"
#include "toolkit/theme.h"
#include "toolkit/theme_style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Shared by the thumbnail's clip and the chip's outline, so their corners match.
constexpr double kCut = 8;
}

// The picture cropped to fill, else the file icon; a dark veil while uploading.
class AttachmentChip::Thumbnail : public QWidget {
public:
    explicit Thumbnail(AttachmentChip *chip) : QWidget(chip), chip_(chip) {
        setFixedSize(thumbnailSize, thumbnailSize);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const toolkit::ColorScheme &s = toolkit::Theme::of(this).colorScheme;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF box = rect();
        // Set before anything is drawn, so picture, icon background and veil all get the cut
        // corners.
        p.setClipPath(toolkit::detail::cutPath(box, kCut));
        if (!chip_->picture_.isNull()) {
            const QPixmap &pic = chip_->picture_;
            // Expanding fills the box and lets the longer side overflow: a 200 x 100 picture
            // becomes 112 x 56, is placed at x = -28, and loses 28 pixels on the left and on the
            // right.
            const QSizeF scaled = QSizeF(pic.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
            const QRectF target(box.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
            p.drawPixmap(target, pic, pic.rect());
        } else {
            p.fillRect(box, s.surfaceContainerHigh);
            const bool failed = bool(chip_->attachment_->error);
            toolkit::Icons::paint(p, box.adjusted(15, 15, -15, -15), QStringLiteral("insert_drive_file"),
                                  failed ? s.error : s.onSurfaceVariant);
        }
        // Drawn last to lie over picture or icon alike; alpha 115 of 255 is about 45% black.
        if (chip_->showsSpinner()) p.fillRect(box, QColor(0, 0, 0, 115));
    }

private:
    AttachmentChip *chip_;
};

AttachmentChip::AttachmentChip(std::shared_ptr<const PendingAttachment> attachment, std::function<void()> onRemove,
                               QWidget *parent)
    : QWidget(parent), attachment_(std::move(attachment)), onRemove_(std::move(onRemove)) {
    // Set once: an uploaded id that arrives later does not change the key.
    setObjectName(keyOf(*attachment_));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 6, 4, 6);
    row->setSpacing(10);
    thumbnail_ = new Thumbnail(this);
    row->addWidget(thumbnail_, 0, Qt::AlignVCenter);
    // A child of the thumbnail, so it appears above what the thumbnail paints, veil included. No
    // layout manages it there, hence the explicit geometry.
    spinner_ = new toolkit::BusySpinner(18, thumbnail_);
    spinner_->setObjectName(QStringLiteral("attachment-uploading"));
    spinner_->setGeometry(QRect(QPoint(0, 0), QSize(thumbnailSize, thumbnailSize)));
    spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    column->setContentsMargins(0, 0, 0, 0);
    name_ = new toolkit::ElidedLabel(QString(), this);
    name_->setObjectName(QStringLiteral("attachment-name"));
    name_->setMaximumWidth(maxNameWidth);
    // This stretch and the one below the error keep the text centred vertically, whether or not
    // the error is visible.
    column->addStretch(1);
    column->addWidget(name_);
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("attachment-error"));
    // Markup in an error text is shown literally, not interpreted.
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setFixedWidth(maxNameWidth);
    column->addWidget(error_);
    column->addStretch(1);
    row->addLayout(column);

    remove_ = toolkit::makeIconButton(QStringLiteral("close"), QString(), this);
    remove_->setObjectName(QStringLiteral("attachment-remove"));
    connect(remove_, &QToolButton::clicked, this, [this] {
        // Calling an empty std::function would throw.
        if (onRemove_) onRemove_();
    });
    row->addWidget(remove_, 0, Qt::AlignVCenter);

    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &AttachmentChip::refresh);
    // Must follow the creation of all child widgets, since refresh() uses them without null
    // checks.
    refresh();

    // The picture judged and decoded off this thread like any other, to the thumbnail's size at
    // twice its pixels; until it comes (or when it is refused) the file icon shows.
    if (attachment_->isImage() && attachment_->bytes && !attachment_->bytes->isEmpty()) {
        const int side = thumbnailSize * 2;
        // Gives the size to decode to: 1000 x 500 becomes 224 x 112, just covering the 112 pixel
        // square. boundedTo prevents enlarging, so an 80 x 60 picture stays 80 x 60 and is scaled
        // only when painted.
        const std::optional<toolkit::PictureJudgement> judged = toolkit::judgePicture(*attachment_->bytes, [side](QSize own) {
            return own.scaled(side, side, Qt::KeepAspectRatioByExpanding).boundedTo(own);
        });
        if (judged) {
            auto *decode = new toolkit::PictureDecode(*attachment_->bytes, judged->decodeTo, this);
            connect(decode, &toolkit::PictureDecode::finished, this, [this, decode](const toolkit::DecodedPicture &p) {
                // Deleted later rather than at once because the object is still emitting its
                // signal. As a child of the chip it also goes when the chip is destroyed first.
                decode->deleteLater();
                if (p.image.isNull()) return;
                picture_ = QPixmap::fromImage(p.image);
                thumbnail_->update();
            });
        }
    }
}

QString AttachmentChip::keyOf(const PendingAttachment &attachment) {
    // With neither name nor uploaded id the key is just "attachment-"; attachments of the same
    // name share a key.
    const QString suffix =
        !attachment.name.isEmpty() ? attachment.name : attachment.uploaded ? attachment.uploaded->id : QString();
    return QStringLiteral("attachment-") + suffix;
}

QString AttachmentChip::shownName() const {
    return attachment_->name.isEmpty() ? AppStrings::of(this).attachedImage() : attachment_->name;
}

bool AttachmentChip::showsSpinner() const { return shownState_ == PendingAttachment::State::uploading; }

void AttachmentChip::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The placeholder name, error text and remove tip are translated strings held by the widgets,
    // so they have to be fetched again.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) refresh();
}

void AttachmentChip::syncState() {
    // Compares the state alone, so calling this after every chat change costs little when this
    // entry's state stayed the same.
    if (attachment_->state() != shownState_) refresh();
}

void AttachmentChip::refresh() {
    // Recorded first, because showsSpinner() below reads it.
    shownState_ = attachment_->state();
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    const toolkit::ColorScheme &s = theme.colorScheme;
    const QString name = shownName();
    name_->setTextStyle(theme.textTheme.bodyMedium.withColor(s.onSurface));
    name_->setText(name);

    const QString errorText = attachment_->error ? errorTextOf(this, attachment_->error) : QString();
    error_->setVisible(!errorText.isEmpty());
    error_->setFont(theme.textTheme.bodySmall.font());
    QPalette p = error_->palette();
    p.setColor(QPalette::WindowText, s.error);
    error_->setPalette(p);
    // At most two lines.
    const QFontMetrics metrics(error_->font());
    // Measured from the font set above, so the font has to come first. A line spacing of 16 pixels
    // gives a limit of 32; further wrapped lines are cut off.
    error_->setMaximumHeight(2 * metrics.lineSpacing());
    error_->setText(errorText);

    // Includes the attachment's name, so a screen reader can tell the remove buttons of several
    // chips apart.
    const QString tip = AppStrings::of(this).removeAttachment(name);
    toolkit::setPlainToolTip(remove_, tip);
    remove_->setAccessibleName(tip);

    spinner_->setColor(Qt::white);
    spinner_->setVisible(showsSpinner());
    thumbnail_->update();
    // The chip's own outline depends on the error too, so repainting the thumbnail alone would not
    // be enough.
    update();
}

void AttachmentChip::paintEvent(QPaintEvent *) {
    const toolkit::ColorScheme &s = toolkit::Theme::of(this).colorScheme;
    const bool failed = bool(attachment_->error);
    const double width = failed ? 1.5 : 1;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Moves each edge inwards by half the outline's width, 0.75 for a failed entry and 0.5
    // otherwise, which leaves room for a stroke centred on the edge.
    toolkit::paintCutShape(p, QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2), kCut, s.surface,
                           toolkit::BorderSide::of(failed ? s.error : s.outlineVariant, width));
}

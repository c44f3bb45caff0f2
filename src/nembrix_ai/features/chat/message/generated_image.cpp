/*
 * Shows one slot as a spinner, a picture or a note, with the slot's state deciding size, look and
 * click. bind() attaches the slot and each change it signals runs refresh(), which sets the names,
 * cursor and enabled state that painting and clicks then rely on. sizeFor() gives the size for a
 * state without a widget; it is not applied here, so whoever places the widget has to ask again
 * when the state changes. The picture scaled for painting is kept between paints.
 */
#include "nembrix_ai/features/chat/message/generated_image.h"

#include "nembrix_ai/features/chat/message/generated_image_slot.h"
#include "nembrix_ai/features/chat/message/image_viewer.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_kit/nembrix_cut_border.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/icons.h"
#include "toolkit/painting.h"
#include "toolkit/plain_tool_tip.h"
#include "toolkit/theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace {

constexpr double kNotePad = 10;
constexpr double kNoteIcon = 18;
constexpr double kNoteGap = 8;
constexpr double kSpinner = 22;

using State = GeneratedImageSlot::State;

QString noteText(const GeneratedImageSlot &slot, const AppStrings &texts) {
    // Every state but expired gets the load failure text, so call this only for the note states.
    return slot.state() == State::expired ? texts.imageExpired() : texts.imageLoadFailed();
}

toolkit::TextStyle noteStyle(const toolkit::ThemeData &theme) {
    return theme.textTheme.bodySmall.withColor(theme.colorScheme.onSurfaceVariant);
}

} // namespace

GeneratedImage::GeneratedImage(QWidget *parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    spinner_ = new toolkit::BusySpinner(kSpinner, this);
    // Lets the mouse through to the button beneath, so the spinner does not take its hover or
    // clicks.
    spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    spinner_->hide();
    connect(this, &QAbstractButton::clicked, this, &GeneratedImage::activate);
}

void GeneratedImage::bind(GeneratedImageSlot *slot) {
    if (slot_ != slot) {
        // The old slot is let go first, or its later changes would still refresh this widget. Null
        // is accepted and leaves the widget unbound; binding the same slot again only refreshes,
        // without a second connection.
        if (slot_) disconnect(slot_, nullptr, this, nullptr);
        slot_ = slot;
        if (slot) connect(slot, &GeneratedImageSlot::changed, this, &GeneratedImage::refresh);
    }
    refresh();
}

QSizeF GeneratedImage::sizeFor(const GeneratedImageSlot &slot, double width, const toolkit::ThemeData &theme,
                               const AppStrings &texts) {
    // Keeps the divisions and minimums below meaningful for a zero or negative width.
    width = std::max(1.0, width);
    switch (slot.state()) {
    case State::loading: {
        const double side = std::min(width, placeholderSide);
        return {side, side};
    }
    case State::shown: {
        const QSizeF natural = slot.naturalSize();
        // Only ever scales down: a 1000 x 500 picture at width 400 gets scale 0.4 and becomes 400
        // x 200, while one 300 wide stays as it is. Flooring keeps it within the width, and the
        // lower bound of 1 keeps a very flat picture from vanishing.
        const double scale = natural.width() > width ? width / natural.width() : 1.0;
        return {std::max(1.0, std::floor(natural.width() * scale)), std::max(1.0, std::floor(natural.height() * scale))};
    }
    default: {
        const double text = QFontMetricsF(noteStyle(theme).font()).horizontalAdvance(noteText(slot, texts));
        // A text 120 wide gives 10 + 18 + 8 + 120 + 10 + 2 = 168. The last 2 are slack, so the
        // label is not elided when there is room for it.
        return {std::min(width, std::ceil(kNotePad + kNoteIcon + kNoteGap + text + kNotePad + 2)), noteHeight};
    }
    }
}

void GeneratedImage::refresh() {
    const QString id = slot_ ? slot_->file().id : QString();
    // No slot, or one deleted meanwhile (slot_ is a QPointer and turns null), counts as a failure
    // without retry, which leaves the widget disabled.
    const State state = slot_ ? slot_->state() : State::failedNoRetry;
    if (state == State::loading) setObjectName(QStringLiteral("image-loading-") + id);
    else if (state == State::shown) setObjectName(QStringLiteral("image-") + id);
    else setObjectName(QStringLiteral("image-expired-") + id);
    spinner_->setVisible(state == State::loading);
    // Only these two states have an action in activate(); the others also leave the tab order.
    const bool tappable = state == State::shown || state == State::failed;
    setEnabled(tappable);
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(tappable ? Qt::StrongFocus : Qt::NoFocus);
    const QString name = slot_ ? slot_->file().name : QString();
    setAccessibleName(state == State::shown ? name : slot_ ? noteText(*slot_, AppStrings::of(this)) : QString());
    toolkit::setPlainToolTip(this, state == State::shown ? name : QString());
    // Centres the spinner even if the size did not change and Qt sends no resize event. The null
    // event tells resizeEvent() to skip the base class.
    resizeEvent(nullptr);
    update();
}

void GeneratedImage::activate() {
    if (!slot_) return;
    // A failed download starts again instead of opening the viewer. The state is checked here as
    // well as in refresh(), since it decides which of the two a click means.
    if (slot_->state() == State::failed) {
        slot_->retry();
        return;
    }
    if (slot_->state() != State::shown) return;
    const GeneratedFile file = slot_->file();
    const QByteArray bytes = slot_->bytes();
    toolkit::fireAndForget(showGeneratedImage(this, file, bytes));
}

void GeneratedImage::resizeEvent(QResizeEvent *event) {
    if (event) QAbstractButton::resizeEvent(event);
    // In a 320 square the spinner's corner lands at (320 - 22) / 2 = 149 on both axes.
    spinner_->setGeometry(int((width() - kSpinner) / 2), int((height() - kSpinner) / 2), int(kSpinner), int(kSpinner));
}

void GeneratedImage::paintEvent(QPaintEvent *) {
    if (!slot_) return;
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    const toolkit::ColorScheme &c = theme.colorScheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF r(rect());
    const QColor panel = c.surfaceContainerHighest.isValid() ? c.surfaceContainerHighest : c.surface;
    const State state = slot_->state();
    if (state == State::loading) {
        NembrixCutBorder(imageCut).fill(p, r, panel);
        return;
    }
    if (state == State::shown) {
        const QImage &image = slot_->image();
        if (image.isNull()) {
            NembrixCutBorder(imageCut).fill(p, r, panel); // its pixels are still being decoded
            return;
        }
        // Scaled once per size to the device pixels it takes, not on every paint.
        const qreal ratio = devicePixelRatioF();
        // At a pixel ratio of 1.5 a 200 x 100 widget needs 300 x 150 device pixels.
        const QSize device = (r.size() * ratio).toSize();
        // Scales again when nothing is kept, the slot's image is another one, or the device size
        // differs.
        if (scaled_.isNull() || scaledFrom_ != image.cacheKey() || scaled_.size() != device) {
            // The aspect ratio is ignored so that the result has exactly the device size; a
            // picture fitted inside it could be a pixel short, fail the size check above and be
            // scaled on every paint.
            scaled_ = image.size() == device ? image
                                             : image.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            scaled_.setDevicePixelRatio(ratio);
            // The key is the source image's, as the scaled copy has a key of its own.
            scaledFrom_ = image.cacheKey();
        }
        p.setClipPath(NembrixCutBorder(imageCut).getOuterPath(r));
        p.drawImage(r.topLeft(), scaled_);
        if (hasFocus()) {
            // The focus ring is drawn over the picture without the picture's clip.
            p.setClipping(false);
            toolkit::paintCutShape(p, r, imageCut, QColor(), toolkit::BorderSide::of(c.primary, 2));
        }
        return;
    }
    QColor fill = panel;
    if (isEnabled() && isDown()) fill = toolkit::blend(fill, c.onSurface, 0.12);
    else if (isEnabled() && underMouse()) fill = toolkit::blend(fill, c.onSurface, 0.08);
    NembrixCutBorder(noteCut).fill(p, r, fill);
    if (hasFocus()) toolkit::paintCutShape(p, r, noteCut, QColor(), toolkit::BorderSide::of(c.primary, 2));
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const toolkit::TextStyle style = noteStyle(theme);
    // Right to left mirrors the note: at width 168 the icon moves from x 10 to 168 - 10 - 18 =
    // 140.
    const double iconX = rtl ? r.width() - kNotePad - kNoteIcon : kNotePad;
    toolkit::Icons::paint(p, QRectF(iconX, (r.height() - kNoteIcon) / 2, kNoteIcon, kNoteIcon),
                          slot_->canRetry() ? QStringLiteral("refresh") : QStringLiteral("image_not_supported"),
                          style.color, layoutDirection());
    const double textX = kNotePad + kNoteIcon + kNoteGap;
    // Both directions leave the same text width, 168 - 36 - 10 = 122 in that example, starting at
    // 36 or, mirrored, at 10.
    const QRectF text = rtl ? QRectF(kNotePad, 0, r.width() - textX - kNotePad, r.height())
                            : QRectF(textX, 0, r.width() - textX - kNotePad, r.height());
    p.setFont(style.font());
    p.setPen(style.color);
    const QString label = noteText(*slot_, AppStrings::of(this));
    // Cuts the label with an ellipsis when sizeFor() had to narrow the note to the available
    // width.
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
               QFontMetricsF(style.font()).elidedText(label, Qt::ElideRight, text.width()));
}

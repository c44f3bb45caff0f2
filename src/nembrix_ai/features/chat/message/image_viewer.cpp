/*
 * Shows a picture in a modal dialog with pan and zoom, and lets its bytes be copied or saved.
 * showGeneratedImage() checks the header, builds the view with the picture's own size and lets a
 * decode object owned by that view deliver the pixels later. ImagePanZoom holds a zoom and an
 * offset, and whatever changes them ends in fit() or clamp(), which keep the picture placed within
 * the view. Copy and save pass the original bytes, not the scaled-down image, to two replaceable
 * functions.
 */
#include "nembrix_ai/features/chat/message/image_viewer.h"

#include "nembrix_ai/features/chat/message/generated_image_slot.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/modal.h"
#include "toolkit/picture_decode.h"
#include "toolkit/save_dialog.h"
#include "toolkit/snack_bar.h"
#include "toolkit/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroFuture>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <stdexcept>

namespace {

// Empty bytes only ask for the path: the caller writes the file itself.
QCoro::Task<std::optional<QString>> saveWithDialog(QString fileName, QByteArray bytes) {
    const std::optional<QString> chosen = co_await toolkit::askSavePath(std::move(fileName));
    // The path is returned only after the write, so an exception from it would keep the caller
    // from reporting success.
    if (chosen && !bytes.isEmpty()) toolkit::writeFileAtomically(*chosen, bytes);
    co_return chosen;
}

QCoro::Task<> copyBytes(QByteArray bytes) {
    // setMimeData() hands ownership to the clipboard, so this is not deleted here.
    auto *data = new QMimeData();
    // The type is worked out from the content, as no file name is passed in.
    data->setData(QMimeDatabase().mimeTypeForData(bytes).name(), bytes);
    QGuiApplication::clipboard()->setMimeData(data);
    co_return;
}

void say(const QPointer<QWidget> &context, const QString &text) {
    // The widget may have been destroyed while the save dialog was open.
    if (context) toolkit::sayNow(context, text, std::chrono::seconds(2));
}

constexpr double kMaxZoom = 8;

} // namespace

std::function<QCoro::Task<std::optional<QString>>(QString fileName, QByteArray bytes)> saveGeneratedImage =
    saveWithDialog;
std::function<QCoro::Task<>(QByteArray bytes)> copyImageToClipboard = copyBytes;

// ---- ImagePanZoom

ImagePanZoom::ImagePanZoom(QImage image, QWidget *parent) : ImagePanZoom(image.size(), parent) {
    // The delegated constructor has already read the size, before the image is moved from.
    image_ = std::move(image);
}

ImagePanZoom::ImagePanZoom(QSize natural, QWidget *parent) : QWidget(parent), natural_(natural) {
    setObjectName(QStringLiteral("image-pan-zoom"));
    setCursor(Qt::OpenHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ImagePanZoom::setNote(const QString &text) {
    note_ = text;
    update();
}

void ImagePanZoom::setImage(QImage image, QSize natural) {
    image_ = std::move(image);
    // With no new size the zoom and offset stay, so zooming done before the pixels arrived is not
    // lost.
    if (natural.isValid() && natural != natural_) {
        // The header said no size: the picture's own size is known only now.
        natural_ = natural;
        updateGeometry();
        fit();
    }
    update();
}

QSize ImagePanZoom::sizeHint() const {
    // Width and height are bounded separately: 4000 x 500 gives 1600 x 500. An unknown size, which
    // is invalid, comes out as 200 x 200.
    return natural_.boundedTo(QSize(1600, 1200)).expandedTo(QSize(200, 200));
}

double ImagePanZoom::fitZoom() const {
    if (natural_.isEmpty() || width() <= 0 || height() <= 0) return 1;
    // The 1.0 keeps small pictures from being enlarged. In a view of 800 x 600, a picture of 400 x
    // 300 stays at 1 and one of 1600 x 600 gets 0.5.
    return std::min({1.0, width() / double(natural_.width()), height() / double(natural_.height())});
}

void ImagePanZoom::fit() {
    // While this is set, resizeEvent() fits the picture again; zooming or panning clears it.
    fitted_ = true;
    zoom_ = fitZoom();
    offset_ = QPointF((width() - natural_.width() * zoom_) / 2, (height() - natural_.height() * zoom_) / 2);
    update();
}

void ImagePanZoom::zoomBy(double factor, QPointF at) {
    // fitZoom() is at most 1, so the lower bound stays below kMaxZoom, as std::clamp requires.
    const double next = std::clamp(zoom_ * factor, fitZoom(), kMaxZoom);
    if (next == zoom_) return;
    // The image point under `at` stays under it.
    const QPointF image = (at - offset_) / zoom_;
    zoom_ = next;
    // With offset 0, zoom 1 and `at` 100, doubling gives offset -100, and image point 100 lands at
    // 200 - 100 = 100 again. clamp() may then shift it to close a gap or centre the picture.
    offset_ = at - image * zoom_;
    fitted_ = false;
    clamp();
    update();
}

void ImagePanZoom::panBy(QPointF delta) {
    offset_ += delta;
    // Cleared even when clamp() undoes the move, as it does for a picture that fits the view.
    fitted_ = false;
    clamp();
    update();
}

void ImagePanZoom::clamp() {
    // A picture smaller than the view stays centred; a larger one cannot leave a gap.
    const QSizeF shown = QSizeF(natural_) * zoom_;
    // Works on one axis at a time, so a wide picture can pan sideways while centred vertically. In
    // a view of 800, a length of 600 is placed at 100, and one of 1000 may lie between -200 and 0.
    const auto axis = [](double offset, double shown, double view) {
        if (shown <= view) return (view - shown) / 2;
        return std::clamp(offset, view - shown, 0.0);
    };
    offset_ = QPointF(axis(offset_.x(), shown.width(), width()), axis(offset_.y(), shown.height(), height()));
}

void ImagePanZoom::paintEvent(QPaintEvent *) {
    if (image_.isNull() && !note_.isEmpty()) {
        const toolkit::ThemeData &theme = toolkit::Theme::of(this);
        const toolkit::TextStyle style = theme.textTheme.bodyMedium.withColor(theme.colorScheme.onSurfaceVariant);
        QPainter p(this);
        p.setFont(style.font());
        p.setPen(style.color);
        const QRectF area = QRectF(rect()).adjusted(16, 16, -16, -16);
        p.drawText(area, Qt::AlignCenter | Qt::TextSingleLine,
                   QFontMetricsF(style.font()).elidedText(note_, Qt::ElideRight, area.width()));
        return;
    }
    if (image_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The target is computed from the picture's own size, so an image decoded smaller is stretched
    // to the same place and zooming needs no knowledge of the decoded size.
    p.drawImage(QRectF(offset_, QSizeF(natural_) * zoom_), image_);
}

void ImagePanZoom::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (fitted_) fit();
    else {
        // A larger view can raise the smallest zoom above the current one. A picture 1600 wide at
        // 0.6 goes to 0.8 when the view becomes 1280 wide and is high enough.
        zoom_ = std::max(zoom_, fitZoom());
        clamp();
    }
}

void ImagePanZoom::wheelEvent(QWheelEvent *event) {
    // A usual wheel notch is 120, so two notches up zoom by 1.25 squared, about 1.56. Finer
    // devices send fractions of a notch, which the power handles smoothly.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0) zoomBy(std::pow(1.25, steps), event->position());
    event->accept();
}

void ImagePanZoom::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    drag_ = event->position();
    setCursor(Qt::ClosedHandCursor);
}

void ImagePanZoom::mouseMoveEvent(QMouseEvent *event) {
    if (!drag_) return QWidget::mouseMoveEvent(event);
    panBy(event->position() - *drag_);
    // The reference point moves along, so a move pans only by its own step; otherwise earlier
    // steps would be added again.
    drag_ = event->position();
}

void ImagePanZoom::mouseReleaseEvent(QMouseEvent *event) {
    drag_.reset();
    setCursor(Qt::OpenHandCursor);
    QWidget::mouseReleaseEvent(event);
}

void ImagePanZoom::mouseDoubleClickEvent(QMouseEvent *) {
    // Qt sends the second press of a double click here and not to mousePressEvent(), so it starts
    // no drag.
    fit();
}

// ---- The viewer

namespace {

// Sizes the dialog to the window, 24 from its edges.
class ViewerBody : public QWidget {
public:
    explicit ViewerBody(QWidget *window) : window_(window) { setObjectName(QStringLiteral("image-viewer")); }
    QSize sizeHint() const override {
        return window_ ? window_->size() - QSize(48, 48) : QSize(800, 600);
    }

private:
    QPointer<QWidget> window_;
};

} // namespace

QCoro::Task<> showGeneratedImage(QWidget *context, GeneratedFile file, QByteArray bytes) {
    // context itself is used only before the co_await at the end. The button handlers run later
    // and go through this pointer, which turns null if the widget is destroyed.
    QPointer<QWidget> origin(context);
    QWidget *window = context->window();
    const AppStrings texts = AppStrings::of(context);
    auto *body = new ViewerBody(window);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    // Twice what the window shows of the picture when it is fitted: zooming in stays sharp for a
    // while, and a picture of any size costs no more than that.
    const qreal ratio = window->devicePixelRatioF();
    // A window 1200 wide at ratio 2 would ask for 4800, and gets the cap of 4096.
    const int maxWidth = int(std::ceil(std::min(4096.0, 2 * window->width() * ratio)));
    // The sides are converted to 64 bits before multiplying, so the product does not overflow an
    // int. The minimum of 1 covers a window without width or height.
    const qint64 maxPixels =
        std::max<qint64>(qint64(2 * window->width() * ratio) * qint64(2 * window->height() * ratio), 1);
    const std::optional<toolkit::PictureJudgement> judged = toolkit::judgePicture(
        bytes, [&](QSize own) { return toolkit::boundedPictureSize(own, maxWidth, maxPixels); });
    // A refused picture gives an invalid size, for which fitZoom() returns 1, and the note is
    // drawn in its place.
    auto *picture = new ImagePanZoom(judged ? judged->size : QSize(), body);
    picture->setAccessibleName(file.name);
    if (!judged) {
        picture->setNote(texts.imageLoadFailed());
    } else {
        // A child of the view: closing the viewer cancels it.
        auto *decode = new toolkit::PictureDecode(bytes, judged->decodeTo, picture);
        // The view is also the connection's context, so the lambda cannot run with a dangling
        // pointer once the view is gone.
        QObject::connect(decode, &toolkit::PictureDecode::finished, picture,
                         [picture, failed = texts.imageLoadFailed()](const toolkit::DecodedPicture &decoded) {
                             if (decoded.image.isNull()) picture->setNote(failed);
                             else picture->setImage(decoded.image, decoded.size);
                         });
    }
    column->addWidget(picture, 1);
    auto *row = new QHBoxLayout();
    row->setSpacing(8);
    row->addStretch(1);
    QPushButton *copy = toolkit::makeButton(texts.copy(), toolkit::ButtonVariant::text, body,
                                            QStringLiteral("content_copy_outlined"));
    copy->setObjectName(QStringLiteral("image-copy"));
    QPushButton *save = toolkit::makeButton(texts.saveImage(), toolkit::ButtonVariant::text, body,
                                            QStringLiteral("download_outlined"));
    save->setObjectName(QStringLiteral("image-save"));
    QPushButton *close = toolkit::makeButton(texts.close(), toolkit::ButtonVariant::text, body);
    close->setObjectName(QStringLiteral("image-close"));
    row->addWidget(copy);
    row->addWidget(save);
    row->addWidget(close);
    column->addLayout(row);

    toolkit::ModalOptions options;
    options.maxWidth = std::max(280, window->width() - 48);
    toolkit::ModalOverlay *overlay = toolkit::ModalOverlay::open(context, body, toolkit::ModalKind::dialog, options);
    QPointer<toolkit::ModalOverlay> guard(overlay);
    QObject::connect(close, &QPushButton::clicked, overlay, [guard] {
        if (guard) guard->close();
    });
    QObject::connect(copy, &QPushButton::clicked, overlay, [origin, bytes, copied = texts.copied()] {
        // The values are passed as parameters because a coroutine copies those into its own frame.
        // Captures would live in the lambda object, which is gone after this statement, while the
        // coroutine may still be suspended.
        toolkit::fireAndForget([](QPointer<QWidget> at, QByteArray data, QString text) -> QCoro::Task<> {
            co_await copyImageToClipboard(data);
            say(at, text);
        }(origin, bytes, copied));
    });
    const QString name = cleanImageFileName(file.name);
    QObject::connect(save, &QPushButton::clicked, overlay, [origin, bytes, name, saved = texts.imageSaved()] {
        toolkit::fireAndForget([](QPointer<QWidget> at, QString suggested, QByteArray data, QString text) -> QCoro::Task<> {
            const std::optional<QString> path = co_await saveGeneratedImage(suggested, data);
            // No path means the user cancelled, and nothing is said.
            if (path) say(at, text);
        }(origin, name, bytes, saved));
    });
    QFuture<QVariant> result = overlay->result();
    // Suspends until the overlay delivers its result. The future is held locally, and no widget is
    // touched afterwards.
    co_await result;
}

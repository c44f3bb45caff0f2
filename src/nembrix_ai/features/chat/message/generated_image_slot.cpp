/*
 * Picks the image files out of a message, turns a file name into one to offer in a save dialog,
 * and runs the download and decode of one picture. A load begins in start(), which clears the
 * previous result and takes a new serial, and goes on in load(), which awaits the bytes, checks
 * the header and leaves the pixels to a decode object. The serial decides whether a download that
 * ends late still belongs to the current file. changed() is emitted once the fields of the new
 * state are set.
 */
#include "nembrix_ai/features/chat/message/generated_image_slot.h"

#include "nembrix_kit/api/nembrix_api_exception.h"
#include "toolkit/async.h"
#include "toolkit/picture_decode.h"

#include <QCoroFuture>
#include <QGuiApplication>
#include <QPointer>

#include <cmath>

QList<GeneratedFile> imageFilesOf(const QList<GeneratedFile> &files) {
    QList<GeneratedFile> images;
    for (const GeneratedFile &f : files)
        if (f.kind == QLatin1String("image") || f.mime.startsWith(QLatin1String("image/"))) images.append(f);
    return images;
}

QString cleanImageFileName(const QString &name) {
    constexpr qsizetype kMax = 120;
    constexpr qsizetype kMaxExtension = 16;
    QString base = name;
    // Both separators count on any platform: "a/b\c.png" gives "c.png". With neither present both
    // searches give -1 and the name stays whole.
    const qsizetype cut = std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0) base = base.mid(cut + 1);
    QString clean;
    clean.reserve(base.size());
    for (const QChar c : std::as_const(base)) {
        // Format characters include the invisible direction marks, which can make a name display
        // in another order than it is stored.
        const QChar::Category cat = c.category();
        if (cat == QChar::Other_Control || cat == QChar::Other_Format || cat == QChar::Separator_Line ||
            cat == QChar::Separator_Paragraph)
            continue;
        clean.append(c);
    }
    clean = clean.trimmed();
    qsizetype dots = 0;
    while (dots < clean.size() && clean.at(dots) == QLatin1Char('.')) ++dots;
    // Trimmed again because removing the dots can expose a space: ".. a.png" becomes "a.png".
    clean = clean.mid(dots).trimmed();
    if (clean.size() > kMax) {
        const qsizetype dot = clean.lastIndexOf(QLatin1Char('.'));
        // The limit of 16 includes the dot. A name of 130 ending in ".jpeg" keeps its first 115
        // and the 5 of the extension; a last dot further from the end is cut like any other text.
        const QString extension = dot > 0 && clean.size() - dot <= kMaxExtension ? clean.mid(dot) : QString();
        qsizetype keep = kMax - extension.size();
        // Never split a surrogate pair.
        if (keep > 0 && clean.at(keep - 1).isHighSurrogate()) --keep;
        clean = clean.left(keep).trimmed() + extension;
    }
    return clean.isEmpty() ? QStringLiteral("image.png") : clean;
}

GeneratedImageSlot::GeneratedImageSlot(GeneratedFile file, LoadFile load, QObject *parent)
    : QObject(parent), file_(std::move(file)), loadFile_(std::move(load)) {
    start();
}

void GeneratedImageSlot::setFile(const GeneratedFile &file) {
    // With the same id the new record is stored but state and picture stay, so a changed expiry
    // alone has no effect here.
    const bool other = file.id != file_.id;
    file_ = file;
    if (other) start();
}

void GeneratedImageSlot::retry() {
    // Ignored while loading, so a second click cannot start a second download.
    if (state_ == State::failed) start();
}

void GeneratedImageSlot::setState(State state) {
    state_ = state;
    emit changed();
}

void GeneratedImageSlot::start() {
    // A load still awaiting its download holds an older serial and drops its result when it
    // resumes.
    const quint64 serial = ++serial_;
    delete decode_; // cancelled
    decode_ = nullptr;
    image_ = QImage();
    natural_ = QSize();
    bytes_.clear();
    if (file_.expired()) {
        setState(State::expired);
        return;
    }
    if (!loadFile_) {
        setState(State::failedNoRetry);
        return;
    }
    // Set without setState(), so that changed() goes out only after the download has been
    // requested. A listener that calls setFile() from it with a new id takes a newer serial, and
    // the load started below then discards its result.
    state_ = State::loading;
    QFuture<QByteArray> bytes = loadFile_(file_.id);
    emit changed();
    toolkit::fireAndForget(load(serial, std::move(bytes)));
}

QCoro::Task<> GeneratedImageSlot::load(quint64 serial, QFuture<QByteArray> future) {
    QPointer<GeneratedImageSlot> self(this);
    std::optional<QByteArray> bytes;
    // Stands for exceptions of any type except a 404, so those failures can be retried.
    State failure = State::failed;
    try {
        bytes = co_await toolkit::awaitShared(std::move(future));
    } catch (const NembrixApiException &e) {
        // A file the service no longer has is shown as expired, and not retried.
        if (e.status == 404) failure = State::expired;
    } catch (...) {
    }
    // The coroutine can outlive the slot, so self must be tested before serial_ is read.
    if (!self || serial != serial_) co_return;
    if (!bytes) {
        setState(failure);
        co_return;
    }
    // Shown at once at the size its header declares; the pixels follow from the worker.
    const int maxWidth = int(std::ceil(maxDecodedWidth * qGuiApp->devicePixelRatio()));
    const std::optional<toolkit::PictureJudgement> judged = toolkit::judgePicture(
        *bytes, [maxWidth](QSize own) { return toolkit::boundedPictureSize(own, maxWidth, maxDecodedPixels); });
    if (!judged) {
        setState(State::failedNoRetry); // not a picture, or one too large to decode
        co_return;
    }
    // Set before changed() is emitted: listeners find the size and bytes while image() is still
    // null.
    bytes_ = *bytes;
    natural_ = judged->size;
    decode_ = new toolkit::PictureDecode(bytes_, judged->decodeTo, this);
    connect(decode_, &toolkit::PictureDecode::finished, this, [this](const toolkit::DecodedPicture &decoded) {
        // The decode object is emitting this signal, so it is deleted later, not here. Clearing
        // decode_ keeps start() from deleting it a second time.
        decode_->deleteLater();
        decode_ = nullptr;
        if (decoded.image.isNull()) {
            natural_ = QSize();
            bytes_.clear();
            setState(State::failedNoRetry);
            return;
        }
        image_ = decoded.image;
        setState(State::shown);
    });
    setState(State::shown);
}

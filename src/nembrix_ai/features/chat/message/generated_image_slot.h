#pragma once
// One generated image of a message: its download and what it shows. Kept with the
// message's layout, so that the widget showing it can be recycled without losing it.
//
// States: expired (never requested: the file's expiry had passed, or the service answered
// 404), loading, shown, failed (any other download failure: a retry downloads again) and
// failed without retry (the bytes are not a picture).
//
// The picture is judged by its header first: one whose decoding could take more memory than the
// budget is refused (failed without retry) and never decoded. Else it is decoded on a worker
// thread, at most as large as a chat column shows it; it is shown (with its size known from the
// header) before its pixels come, and changed() says when they have come. A slot that goes, or
// loads another file, cancels its decode.

#include "nembrix_ai/api/generated_file.h"
#include "nembrix_ai/features/chat/message/message_bubble_input.h"

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QObject>

namespace toolkit {
class PictureDecode;
}

// The image files among a message's files, in order: kind "image" or a mime type that
// starts with "image/".
QList<GeneratedFile> imageFilesOf(const QList<GeneratedFile> &files);

// A file name from the service as a name to suggest in a save dialog: its base name, without
// control characters or leading dots, at most 120 characters (the extension kept); "image.png"
// when nothing usable is left.
QString cleanImageFileName(const QString &name);

class GeneratedImageSlot : public QObject {
    Q_OBJECT
public:
    enum class State { expired, loading, shown, failed, failedNoRetry };

    // Starts loading at once (unless expired).
    GeneratedImageSlot(GeneratedFile file, LoadFile load, QObject *parent = nullptr);

    const GeneratedFile &file() const { return file_; }
    State state() const { return state_; }
    bool canRetry() const { return state_ == State::failed; }
    // The picture's own size and its bytes, once shown; the picture as decoded for the chat
    // (null until the worker has decoded it).
    QSize naturalSize() const { return natural_; }
    const QImage &image() const { return image_; }
    const QByteArray &bytes() const { return bytes_; }

    // The widest a picture is decoded for a column (in logical pixels, times the screen's pixel
    // ratio), and the most pixels it may have in all.
    static constexpr int maxDecodedWidth = 760;
    static constexpr qint64 maxDecodedPixels = 4'000'000;

    // Another file (a new id) loads again; the same id keeps what it has.
    void setFile(const GeneratedFile &file);
    // Failed (with retry) back to loading.
    void retry();

signals:
    void changed();

private:
    void start();
    QCoro::Task<> load(quint64 serial, QFuture<QByteArray> bytes);
    void setState(State state);

    GeneratedFile file_;
    LoadFile loadFile_;
    State state_ = State::loading;
    QImage image_;
    QSize natural_;
    QByteArray bytes_;
    toolkit::PictureDecode *decode_ = nullptr;
    quint64 serial_ = 0;
};

#pragma once
// Pictures from outside decoded off the UI thread, each judged by its header before a byte of it
// is decoded (toolkit/picture_header.h), on two workers shared by every view that shows one.
//
// A picture that is not of a format read there, or whose decoding would take more memory than
// the budget at any size, is refused: it is never decoded. The rest are decoded to the size
// asked for, or smaller if that is what fits the budget; of an animated picture only the first
// frame. Qt's own allocation limit is set to the budget too, a second fence should a header be
// misread.
//
// A decode belongs to the object that asked for it (a PictureDecode, a child of it): when that
// object goes, or cancel() is called, before a worker has taken it up, it never runs; its result
// is dropped once it is unwanted, and so are the results of every decode asked for before
// dropPictureDecodes() (a sign-out). At the application's end the workers are stopped and
// joined before anything static goes.

#include "toolkit/picture_header.h"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QObject>
#include <QSize>

#include <functional>
#include <optional>

namespace toolkit {

struct DecodedPicture {
    QImage image; // null when refused or not decodable
    QSize size;   // the picture's own size, as its header declares it
};

// What `bytes` show before they are decoded: the picture's own size, and the size to decode it to
// for `wanted` (the picture bounded to what a view shows of it); none when the picture is refused
// (no format read here, none Qt can decode, or past the budget at any size). Reads the header only.
struct PictureJudgement {
    QSize size;
    QSize decodeTo;
};
std::optional<PictureJudgement> judgePicture(const QByteArray &bytes, const std::function<QSize(QSize own)> &wanted);

class PictureDecode : public QObject {
    Q_OBJECT
public:
    // Starts decoding `bytes` (judged again on the worker) to `size` or smaller.
    PictureDecode(QByteArray bytes, QSize size, QObject *parent = nullptr);
    // Cancels the decode.
    ~PictureDecode() override;

    // The decode is no longer wanted: it never starts if no worker has begun it, and finished()
    // does not come.
    void cancel();

signals:
    // On this object's thread, when the decode is done, unless it was cancelled or the session
    // it was asked for in has ended.
    void finished(const toolkit::DecodedPicture &picture);

private:
    QFuture<DecodedPicture> future_;
    quint64 session_;
};

// Drops every decode asked for until now: those no worker has begun never run, and none of them
// gives its result. For a sign-out.
void dropPictureDecodes();

// For tests and benches: how many decodes have begun on a worker; a function each calls on its
// worker as it begins (a test holds the workers with it; none by default, set while none runs);
// and a wait until no decode is queued or running (whether that came within `ms`).
quint64 pictureDecodesBegun();
void setPictureDecodeProbe(std::function<void()> probe);
bool waitForPictureDecodes(int ms);

} // namespace toolkit

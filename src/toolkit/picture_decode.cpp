#include "toolkit/picture_decode.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QImageReader>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <mutex>

namespace toolkit {

namespace {

// Bumped by each drop: a decode asked for in an earlier session neither runs nor gives its result.
std::atomic<quint64> currentSession{0};
std::atomic<quint64> begunCount{0};
std::function<void()> beginProbe;

QThreadPool *pool = nullptr;
bool poolGone = false;

// Each decode may hold up to the budget for a moment: two at a time bound that, whatever number
// of pictures come at once. Made on the UI thread, with the first picture.
QThreadPool *workers() {
    static std::once_flag once;
    std::call_once(once, [] {
        QImageReader::setAllocationLimit(int(pictureMemoryBudget >> 20));
        pool = new QThreadPool;
        pool->setMaxThreadCount(2);
        pool->setExpiryTimeout(5000);
        // Before statics go: what is queued is dropped, what runs is waited for.
        qAddPostRoutine([] {
            dropPictureDecodes();
            pool->waitForDone();
            delete pool;
            pool = nullptr;
            poolGone = true;
        });
    });
    return poolGone ? nullptr : pool;
}

bool qtReads(PictureHeader::Format format) {
    static const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    PictureHeader header;
    header.format = format;
    return formats.contains(header.qtFormat());
}

DecodedPicture decodeNow(const QByteArray &bytes, QSize size, quint64 session) {
    if (session != currentSession.load()) return {};
    ++begunCount;
    if (beginProbe) beginProbe();
    DecodedPicture out;
    const std::optional<PictureHeader> header = readPictureHeader(bytes);
    if (!header) return out;
    out.size = header->size;
    const std::optional<QSize> to = pictureDecodeSize(*header, size);
    if (!to) return out;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, header->qtFormat());
    reader.setAutoDetectImageFormat(false);
    if (*to != header->size) reader.setScaledSize(*to);
    out.image = reader.read(); // of an animation, its first frame
    return out;
}

} // namespace

std::optional<PictureJudgement> judgePicture(const QByteArray &bytes, const std::function<QSize(QSize own)> &wanted) {
    const std::optional<PictureHeader> header = readPictureHeader(bytes);
    if (!header || !qtReads(header->format)) return std::nullopt;
    const std::optional<QSize> to = pictureDecodeSize(*header, wanted ? wanted(header->size) : header->size);
    if (!to) return std::nullopt;
    return PictureJudgement{header->size, *to};
}

PictureDecode::PictureDecode(QByteArray bytes, QSize size, QObject *parent)
    : QObject(parent), session_(currentSession.load()) {
    QThreadPool *on = workers();
    if (!on) return; // the application is ending
    future_ = QtConcurrent::run(on, decodeNow, std::move(bytes), size, session_);
    auto *watcher = new QFutureWatcher<DecodedPicture>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this] {
        if (future_.isCanceled() || future_.resultCount() == 0 || session_ != currentSession.load()) return;
        emit finished(future_.result());
    });
    watcher->setFuture(future_);
}

PictureDecode::~PictureDecode() {
    future_.cancel();
}

void PictureDecode::cancel() {
    future_.cancel();
}

void dropPictureDecodes() {
    ++currentSession;
}

quint64 pictureDecodesBegun() {
    return begunCount.load();
}

void setPictureDecodeProbe(std::function<void()> probe) {
    beginProbe = std::move(probe);
}

bool waitForPictureDecodes(int ms) {
    return !pool || pool->waitForDone(ms);
}

} // namespace toolkit

#include "nembrix_ai/api/http_transport.h"

#include "nembrix_kit/api/nembrix_api_exception.h"

#include <QCoroFuture>
#include <QFile>
#include <QFuture>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>

#include <memory>
#include <stdexcept>

namespace {

// Resumes when the reply finished or was deleted (its manager went away first).
QCoro::Task<> finishedOrGone(QNetworkReply *reply) {
    if (reply->isFinished()) co_return;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const QFuture<void> future = promise->future();
    auto done = [promise]() {
        if (!promise->future().isFinished()) promise->finish();
    };
    QObject::connect(reply, &QNetworkReply::finished, reply, done);
    QObject::connect(reply, &QObject::destroyed, done);
    co_await future;
}

// A name or file name inside a Content-Disposition value: quotes and line breaks are
// percent-encoded (as browsers do), so no value can end the header or add a parameter.
QByteArray dispositionValue(const QString &value) {
    QByteArray out = value.toUtf8();
    out.replace('"', "%22");
    out.replace('\r', "%0D");
    out.replace('\n', "%0A");
    return out;
}

// Encodes the form afresh: each send gets its own parts, so a resend carries the whole body.
QHttpMultiPart *encodeUpload(const NembrixUpload &upload) {
    auto multi = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    for (const auto &[name, value] : upload.fields) {
        QHttpPart part;
        part.setRawHeader("Content-Disposition", "form-data; name=\"" + dispositionValue(name) + '"');
        part.setBody(value.toUtf8());
        multi->append(part);
    }
    for (const NembrixUploadFile &file : upload.files) {
        QHttpPart part;
        part.setRawHeader("Content-Disposition", "form-data; name=\"" + dispositionValue(file.field)
                                                     + "\"; filename=\"" + dispositionValue(file.fileName) + '"');
        const QString type = file.contentType.isEmpty() ? QStringLiteral("application/octet-stream") : file.contentType;
        part.setRawHeader("Content-Type", type.toUtf8());
        if (file.path.isEmpty()) {
            part.setBody(file.bytes);
        } else {
            auto *device = new QFile(file.path, multi.get());
            if (!device->open(QIODevice::ReadOnly))
                throw std::runtime_error(QStringLiteral("cannot read %1: %2")
                                             .arg(file.fileName, device->errorString())
                                             .toStdString());
            part.setBodyDevice(device);
        }
        multi->append(part);
    }
    return multi.release();
}

} // namespace

HttpTransport::HttpTransport(QNetworkAccessManager *manager, QObject *parent)
    : QObject(parent), manager_(manager ? manager : new QNetworkAccessManager(this)) {}

NembrixTransport HttpTransport::transport() {
    QPointer<HttpTransport> self(this);
    return [self](NembrixRequest request) -> QCoro::Task<NembrixResponse> {
        if (!self) {
            // Not a coroutine body: hand back a task that fails like a lost connection.
            return []() -> QCoro::Task<NembrixResponse> {
                throw NembrixTransportException(QStringLiteral("transport closed"));
            }();
        }
        return self->send(std::move(request));
    };
}

QNetworkRequest HttpTransport::networkRequest(const NembrixRequest &request) {
    QNetworkRequest out(request.uri);
    // A 3xx reply is returned like any other.
    out.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Nothing but the request's own headers: no cookie jar, no cache.
    out.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    out.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    out.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    out.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    for (const auto &[name, value] : request.headers.entries()) out.setRawHeader(name.toUtf8(), value.toUtf8());
    // Qt's HTTP layer fills in the system locale ("en,*") when no Accept-Language is set and
    // offers no way to leave the header out; "*" states no preference, as a missing header does.
    if (!request.headers.value(QStringLiteral("Accept-Language"))) out.setRawHeader("Accept-Language", "*");
    return out;
}

QNetworkReply *HttpTransport::start(const NembrixRequest &request) {
    const QByteArray method = request.method.toUtf8();
    if (const auto *upload = std::get_if<std::shared_ptr<const NembrixUpload>>(&request.body)) {
        // The multipart encoding sets its own content type, with its boundary.
        NembrixRequest withoutType;
        withoutType.method = request.method;
        withoutType.uri = request.uri;
        for (const auto &[name, value] : request.headers.entries())
            if (name.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) != 0) withoutType.headers.set(name, value);
        QHttpMultiPart *multi = encodeUpload(*upload ? **upload : NembrixUpload{});
        QNetworkReply *reply = manager_->sendCustomRequest(networkRequest(withoutType), method, multi);
        multi->setParent(reply);
        return reply;
    }
    QNetworkRequest out = networkRequest(request);
    if (const QString *text = std::get_if<QString>(&request.body)) {
        if (!request.headers.value(QStringLiteral("Content-Type")))
            out.setRawHeader("Content-Type", "text/plain; charset=utf-8");
        return manager_->sendCustomRequest(out, method, text->toUtf8());
    }
    // No body: nothing is sent after the head.
    if (method == "GET") return manager_->get(out);
    if (method == "DELETE") return manager_->deleteResource(out);
    if (method == "HEAD") return manager_->head(out);
    return manager_->sendCustomRequest(out, method, QByteArray());
}

QCoro::Task<NembrixResponse> HttpTransport::send(NembrixRequest request) {
    if (!manager_) throw NembrixTransportException(QStringLiteral("transport closed"));
    if (request.abort.isCancelled()) throw NembrixTransportException(QStringLiteral("request aborted"));
    QPointer<QNetworkReply> reply = start(request);
    const int listener = request.abort.onCancel([reply] {
        if (reply && !reply->isFinished()) reply->abort();
    });
    // Given up as soon as the body announces or reaches more than the limit.
    auto tooLarge = std::make_shared<bool>(false);
    const qint64 limit = request.maxReplyBytes;
    const auto checkSize = [reply, tooLarge, limit](qint64 received) {
        if (*tooLarge || !reply || reply->isFinished()) return;
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (received > limit || (announced.isValid() && announced.toLongLong() > limit)) {
            *tooLarge = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [checkSize] { checkSize(0); });
    // What arrived is read only at the end, so what waits unread is what arrived: checked on every
    // piece, as Qt's progress signal comes at most every so often, by which time a fast body is
    // far past the limit.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [checkSize, reply] {
        if (reply) checkSize(reply->bytesAvailable());
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [checkSize](qint64 received, qint64) { checkSize(received); });
    co_await finishedOrGone(reply.data());
    request.abort.disconnect(listener);
    if (!reply) throw NembrixTransportException(QStringLiteral("request discarded"));
    reply->deleteLater();
    if (*tooLarge) throw NembrixReplyTooLarge(limit);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) throw NembrixTransportException(reply->errorString());
    // Qt reports 4xx and 5xx statuses as errors too; those are answers. A connection-level
    // error after the head (a reset, a cut body) or an unreadable reply is not.
    const QNetworkReply::NetworkError error = reply->error();
    if ((error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        || error == QNetworkReply::ProtocolFailure)
        throw NembrixTransportException(reply->errorString());

    NembrixResponse response;
    response.status = status.toInt();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        response.headers.append({QString::fromLatin1(name).toLower(), QString::fromUtf8(value)});
    response.bodyBytes = reply->readAll();
    co_return response;
}

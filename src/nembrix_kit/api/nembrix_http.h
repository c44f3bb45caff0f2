#pragma once
// The request and response records that pass between the API client and its transport.

#include "toolkit/async.h"
#include "toolkit/json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

// One file part of a multipart upload. Either `path` (read when sent, so a
// retry can send it again) or `bytes` is used.
struct NembrixUploadFile {
    QString field;
    QString fileName;
    QString contentType;
    QString path;
    QByteArray bytes;
};

// A multipart form: fields in order, then files. The client passes it through
// unchanged; the transport encodes it anew on every send.
struct NembrixUpload {
    QList<QPair<QString, QString>> fields;
    QList<NembrixUploadFile> files;
};

// What a caller hands the client as a body: none, a JSON map, a text, or an upload.
using NembrixBody = std::variant<std::monostate, Json, QString, std::shared_ptr<const NembrixUpload>>;

// Ordered header list; setting a name again (case-insensitively) replaces its value in place.
class NembrixHeaders {
public:
    void set(const QString &name, const QString &value);
    std::optional<QString> value(const QString &name) const; // case-insensitive
    const QList<QPair<QString, QString>> &entries() const { return entries_; }
    bool isEmpty() const { return entries_.isEmpty(); }

private:
    QList<QPair<QString, QString>> entries_;
};

struct NembrixRequest {
    QString method;
    QUrl uri;
    NembrixHeaders headers;
    // After the client built it: none, a text (JSON it encoded or the caller's
    // text) or an upload. A Json alternative never reaches the transport.
    NembrixBody body;
    // Fired when the caller gives the request up (its time limit passed): the transport aborts
    // it, so that it neither keeps its connection nor goes on sending its body.
    toolkit::CancelSignal abort;
    // Bytes of the reply's body beyond which the transport gives the reply up and throws
    // NembrixReplyTooLarge: a body that never ends must not take the memory with it.
    static constexpr qint64 defaultMaxReplyBytes = qint64(32) << 20;
    qint64 maxReplyBytes = defaultMaxReplyBytes;

    // "METHOD URL"
    QString toString() const;
};

// The reply decoded: none (empty body), a JSON value, or the body's text.
using NembrixDecoded = std::variant<std::monostate, Json, QString>;

struct NembrixResponse {
    int status = 0;
    QList<QPair<QString, QString>> headers; // names in lower case
    QByteArray bodyBytes;

    std::optional<QString> header(const QString &lowerName) const;
    // UTF-8 with malformed sequences replaced; never fails.
    QString bodyText() const;
    NembrixDecoded decoded() const;
};

// Performs one request; yields a response for every HTTP status, or throws
// NembrixTransportException when none could be obtained (also once the request's abort fired).
using NembrixTransport = std::function<QCoro::Task<NembrixResponse>(NembrixRequest)>;

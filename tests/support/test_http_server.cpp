/*
 * Runs a small HTTP/1.1 server on the loopback address, driven by the Qt event loop, with scripted
 * or computed answers. Bytes gather in a connection's buffer until a whole request can be cut off;
 * it is recorded, announced and then dispatched, or put to wait while an earlier one on the same
 * connection is unanswered. Dispatching creates a state shared by the connection and the
 * responder, so an answer may come at once or much later. Finishing an answer leads back, through
 * the event loop, to the next waiting request.
 */
#include "support/test_http_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool hasHeader(const TestHttpHeaders &headers, const QByteArray &name) {
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Parses a chunked body from `data` at `pos`; returns the body and moves `pos`
// past it, or nullopt when more data is needed.
std::optional<QByteArray> readChunked(const QByteArray &data, qsizetype &pos) {
    // For "5\r\nhello\r\n0\r\n\r\n" read from 0, the data starts at 3, the next size line at 10,
    // and `pos` ends at 15. `pos` moves only on success, so the caller can start again from the
    // same place once more bytes are in.
    QByteArray body;
    qsizetype at = pos;
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", at);
        if (lineEnd < 0) return std::nullopt;
        QByteArray sizeText = data.mid(at, lineEnd - at);
        if (const qsizetype semi = sizeText.indexOf(';'); semi >= 0) sizeText.truncate(semi);
        bool ok = false;
        const qsizetype size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) return std::nullopt;
        at = lineEnd + 2;
        if (size == 0) {
            // Skip trailers up to the empty line.
            for (;;) {
                const qsizetype end = data.indexOf("\r\n", at);
                if (end < 0) return std::nullopt;
                const bool empty = end == at;
                at = end + 2;
                if (empty) break;
            }
            pos = at;
            return body;
        }
        // The two extra bytes are the line break that closes a chunk; until it is in, the chunk
        // counts as incomplete.
        if (data.size() < at + size + 2) return std::nullopt;
        body.append(data.mid(at, size));
        at += size + 2;
    }
}

} // namespace

std::optional<QByteArray> TestHttpRequest::header(const QByteArray &name) const {
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return std::nullopt;
}

// The first match wins. A key written without "=" gives an empty string, while a key that is
// absent gives nullopt.
std::optional<QString> TestHttpRequest::queryValue(const QString &key) const {
    for (const QByteArray &part : rawQuery.split('&')) {
        const qsizetype eq = part.indexOf('=');
        QByteArray k = eq < 0 ? part : part.left(eq);
        QByteArray v = eq < 0 ? QByteArray() : part.mid(eq + 1);
        // Plus signs turn into spaces before percent decoding, so an encoded plus survives:
        // "a+b%2Bc" becomes "a b+c".
        k.replace('+', ' ');
        v.replace('+', ' ');
        if (QString::fromUtf8(QByteArray::fromPercentEncoding(k)) == key)
            return QString::fromUtf8(QByteArray::fromPercentEncoding(v));
    }
    return std::nullopt;
}

TestHttpReply TestHttpReply::json(int status, const QByteArray &body, TestHttpHeaders extra) {
    TestHttpReply reply;
    reply.status = status;
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
    // `extra` is added, not merged: a Content-Type in it goes out as a second header line.
    reply.headers.append(extra);
    reply.body = body;
    return reply;
}

TestHttpReply TestHttpReply::text(int status, const QByteArray &contentType, const QByteArray &body,
                                  TestHttpHeaders extra) {
    TestHttpReply reply;
    reply.status = status;
    if (!contentType.isEmpty()) reply.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    reply.headers.append(extra);
    reply.body = body;
    return reply;
}

// Can outlive the socket when a handler keeps its responder: `socket` then turns null and writes
// are dropped, while the flags can still be read.
struct TestHttpResponder::State {
    TestHttpRequest request;
    QPointer<QTcpSocket> socket;
    bool headWritten = false;
    bool chunked = false;
    // Set once the answer is complete or the connection is being closed on purpose; from then on
    // the responder's writing and closing calls do nothing.
    bool finished = false;
    bool clientClosed = false;
    std::function<void()> onFinished; // lets the connection go on with its next request
    std::function<void()> onClose;    // the server closes the connection itself

    bool writable() const {
        return socket && socket->state() == QAbstractSocket::ConnectedState && !clientClosed;
    }
    void write(const QByteArray &bytes) {
        if (writable()) socket->write(bytes);
    }
};

void TestHttpResponder::respond(int status, const TestHttpHeaders &headers, const QByteArray &body) {
    if (state_->headWritten || state_->finished) return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &h : headers) head += h.first + ": " + h.second + "\r\n";
    // A Content-Length given in `headers` is sent as it stands, even if it differs from the body's
    // size.
    if (!hasHeader(headers, "Content-Length")) head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "\r\n";
    state_->headWritten = true;
    state_->write(head + body);
    state_->finished = true;
    if (state_->onFinished) state_->onFinished();
}

void TestHttpResponder::writeHead(int status, const TestHttpHeaders &headers) {
    if (state_->headWritten || state_->finished) return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &h : headers) head += h.first + ": " + h.second + "\r\n";
    head += "Transfer-Encoding: chunked\r\n\r\n";
    state_->headWritten = true;
    state_->chunked = true;
    state_->write(head);
}

void TestHttpResponder::writeChunk(const QByteArray &data) {
    // Empty data is skipped because a chunk of size zero would end the body. Sizes are written in
    // hex: 26 bytes go out under "1a".
    if (!state_->chunked || state_->finished || data.isEmpty()) return;
    state_->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
    if (state_->socket) state_->socket->flush();
}

void TestHttpResponder::finish() {
    if (!state_->headWritten || state_->finished) return;
    if (state_->chunked) state_->write("0\r\n\r\n");
    state_->finished = true;
    if (state_->onFinished) state_->onFinished();
}

// After writeHead() this leaves the body without its final chunk, so the client sees an answer cut
// short.
void TestHttpResponder::closeConnection() {
    if (state_->finished) return;
    state_->finished = true;
    if (state_->onClose) state_->onClose();
}

bool TestHttpResponder::headWritten() const { return state_->headWritten; }
bool TestHttpResponder::finished() const { return state_->finished; }
bool TestHttpResponder::clientClosed() const { return state_->clientClosed; }
bool TestHttpResponder::writable() const { return state_->writable(); }
qint64 TestHttpResponder::bytesToWrite() const { return state_->socket ? state_->socket->bytesToWrite() : 0; }
const TestHttpRequest &TestHttpResponder::request() const { return state_->request; }

struct TestHttpServer::Connection {
    int id = 0;
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    QList<TestHttpRequest> waiting;
    std::shared_ptr<TestHttpResponder::State> current;
    bool closing = false; // closed by us, not by the client
    bool closeAfterReply = false;
};

// Port 0 lets the system choose a free port, which port() then reports. Failing to listen ends the
// process.
TestHttpServer::TestHttpServer(QObject *parent, quint16 port) : QObject(parent), server_(new QTcpServer(this)) {
    connect(server_, &QTcpServer::newConnection, this, &TestHttpServer::onNewConnection);
    if (!server_->listen(QHostAddress::LocalHost, port)) qFatal("test server cannot listen");
}

TestHttpServer::~TestHttpServer() { closeAll(); }

quint16 TestHttpServer::port() const { return server_->serverPort(); }

QString TestHttpServer::origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

QUrl TestHttpServer::url(const QString &pathAndQuery) const { return QUrl(origin() + pathAndQuery); }

void TestHttpServer::setHandler(Handler handler) { handler_ = std::move(handler); }

void TestHttpServer::enqueue(TestHttpReply reply) { queue_.append(std::move(reply)); }

// Looked at when a request is dispatched, so a later change does not bring answers to requests
// already left without one.
void TestHttpServer::setNeverAnswer(bool never) { neverAnswer_ = never; }

void TestHttpServer::closeAll() {
    // Works on a copy, since abort() can run the disconnected handler at once, and that removes
    // entries from `connections_`.
    const auto connections = connections_;
    for (const auto &connection : connections) {
        // Set before abort(), or the disconnected handler would report these requests as closed by
        // the client.
        connection->closing = true;
        if (connection->socket) connection->socket->abort();
    }
    connections_.clear();
}

void TestHttpServer::onNewConnection() {
    while (QTcpSocket *socket = server_->nextPendingConnection()) {
        auto connection = std::make_shared<Connection>();
        connection->id = ++connectionCount_;
        connection->socket = socket;
        connections_.append(connection);
        std::weak_ptr<Connection> weak = connection;
        connect(socket, &QTcpSocket::readyRead, this, [this, weak]() {
            if (auto c = weak.lock()) onReadyRead(c);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, weak]() {
            auto c = weak.lock();
            if (!c) return;
            if (!c->closing) {
                // If request 1 was answered, 2 is open and 3 waits, a client that leaves gives the
                // ids 2 and 3. They are gathered before the signals go out, as a slot may change
                // the connection.
                QList<int> ids;
                if (c->current && !c->current->finished) {
                    c->current->clientClosed = true;
                    ids.append(c->current->request.id);
                }
                for (const auto &w : c->waiting) ids.append(w.id);
                c->waiting.clear();
                for (int id : ids) {
                    closedByClient_.append(id);
                    emit clientClosed(id);
                }
            }
            connections_.removeAll(c);
            if (c->socket) c->socket->deleteLater();
        });
    }
}

void TestHttpServer::onReadyRead(const std::shared_ptr<Connection> &connection) {
    if (!connection->socket) return;
    connection->buffer += connection->socket->readAll();
    // One read can hold several requests, or part of one. Nothing is cut from the buffer until a
    // request is whole, so an incomplete one is parsed again from its start when more arrives.
    for (;;) {
        QByteArray &data = connection->buffer;
        const qsizetype headEnd = data.indexOf("\r\n\r\n");
        if (headEnd < 0) return;
        const QList<QByteArray> lines = data.left(headEnd).split('\n');
        TestHttpRequest request;
        // "GET /a?x=1 HTTP/1.1" gives the target "/a?x=1", the path "/a" and the query "x=1".
        // Missing parts come out empty, as value() tolerates a short list.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        const qsizetype q = request.target.indexOf('?');
        request.path = q < 0 ? request.target : request.target.left(q);
        request.rawQuery = q < 0 ? QByteArray() : request.target.mid(q + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) continue;
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        qsizetype pos = headEnd + 4;
        if (request.header("Transfer-Encoding").value_or(QByteArray()).toLower().contains("chunked")) {
            auto body = readChunked(data, pos);
            if (!body) return;
            request.body = *body;
        } else {
            // A missing or unreadable length counts as 0, so the request has no body.
            const qsizetype length = request.header("Content-Length").value_or("0").trimmed().toLongLong();
            if (data.size() < pos + length) return;
            request.body = data.mid(pos, length);
            pos += length;
        }
        data.remove(0, pos);
        if (request.header("Connection").value_or(QByteArray()).toLower() == "close")
            connection->closeAfterReply = true;
        request.connectionId = connection->id;
        request.id = requests_.size() + 1;
        requests_.append(request);
        // Directly connected listeners hear of a request before its handler runs, and also when it
        // is about to wait.
        emit requestReceived(request.id);
        if (connection->current && !connection->current->finished) {
            connection->waiting.append(std::move(request));
        } else {
            dispatch(connection, std::move(request));
        }
    }
}

void TestHttpServer::dispatch(const std::shared_ptr<Connection> &connection, TestHttpRequest request) {
    auto state = std::make_shared<TestHttpResponder::State>();
    state->request = std::move(request);
    state->socket = connection->socket;
    // The connection owns the state through `current`, so a strong reference in the state's
    // callbacks would form a cycle and keep both alive.
    std::weak_ptr<Connection> weak = connection;
    QPointer<TestHttpServer> self(this);
    state->onFinished = [self, weak]() {
        auto c = weak.lock();
        if (!self || !c) return;
        // Go on from the event loop, not from inside the handler that finished.
        QTimer::singleShot(0, self, [self, c]() {
            if (self) self->responderDone(c);
        });
    };
    state->onClose = [weak]() {
        if (auto c = weak.lock()) {
            c->closing = true;
            if (c->socket) c->socket->disconnectFromHost();
        }
    };
    // Set before the handler runs, so that requests arriving while the answer is held line up
    // behind it.
    connection->current = state;
    TestHttpResponder responder(state);
    // Silence comes before the handler, the handler before the queue, and the 404 is last. A
    // request left without an answer stays current, so later ones on its connection wait behind
    // it.
    if (neverAnswer_) return;
    if (handler_) {
        const Handler handler = handler_; // the handler may replace itself
        handler(state->request, responder);
        return;
    }
    if (!queue_.isEmpty()) {
        playReply(responder, queue_.takeFirst());
        return;
    }
    responder.respond(404, {{"Content-Type", "text/plain"}}, "no scripted reply");
}

void TestHttpServer::playReply(TestHttpResponder responder, TestHttpReply reply) {
    if (reply.neverAnswer) return;
    if (reply.headDelay.count() > 0) {
        const auto delay = reply.headDelay;
        // Cleared so that the second pass goes on to answer instead of waiting again. With the
        // server as its context, the timer is dropped if the server goes first.
        reply.headDelay = std::chrono::milliseconds(0);
        QTimer::singleShot(delay, this, [this, responder, reply]() { playReply(responder, reply); });
        return;
    }
    if (reply.closeWithoutAnswer) {
        responder.closeConnection();
        return;
    }
    if (reply.chunks.isEmpty()) {
        responder.respond(reply.status, reply.headers, reply.body);
        return;
    }
    responder.writeHead(reply.status, reply.headers);
    // Delays add up: pieces with 10 and 20 ms go out about 10 and 30 ms after the head. The final
    // chunk follows the last piece at once.
    auto pieces = std::make_shared<QList<QPair<std::chrono::milliseconds, QByteArray>>>(reply.chunks);
    auto next = std::make_shared<std::function<void()>>();
    QPointer<TestHttpServer> self(this);
    *next = [self, responder, pieces, weakNext = std::weak_ptr<std::function<void()>>(next)]() mutable {
        if (!self) return;
        if (pieces->isEmpty()) {
            responder.finish();
            return;
        }
        const auto piece = pieces->takeFirst();
        // The function refers to itself weakly to avoid a cycle, so the strong copy in the pending
        // timer is what keeps it alive until its next run. After the last piece no timer takes a
        // copy, and it is freed.
        auto again = weakNext.lock();
        QTimer::singleShot(piece.first, self, [responder, piece, again]() mutable {
            responder.writeChunk(piece.second);
            if (again) (*again)();
        });
    };
    (*next)();
}

void TestHttpServer::responderDone(const std::shared_ptr<Connection> &connection) {
    if (!connection->socket) return;
    // A newer request may have become current since the finish that led here; while it is open, a
    // late call for the earlier one must not start another over it.
    if (connection->current && !connection->current->finished) return;
    if (connection->closeAfterReply) {
        connection->closing = true;
        connection->socket->disconnectFromHost();
        return;
    }
    // The finish of this one comes back here, so the waiting list drains one answer at a time.
    if (!connection->waiting.isEmpty()) dispatch(connection, connection->waiting.takeFirst());
}

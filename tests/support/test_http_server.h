#pragma once
// A scriptable HTTP/1.1 server on 127.0.0.1 for tests. Each request goes to the
// handler when one is set, else to the next queued reply, else gets a 404.
// Replies may be streamed in chunks over time, or never come.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

using TestHttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct TestHttpRequest {
    int id = 0;            // 1, 2, ... in arrival order
    int connectionId = 0;  // requests on one kept-alive connection share it
    QByteArray method;
    QByteArray target;     // as on the request line: path and raw query
    QByteArray path;       // still percent-encoded
    QByteArray rawQuery;   // without "?", still encoded
    TestHttpHeaders headers; // names as the client wrote them
    QByteArray body;       // de-chunked when the client sent it chunked

    // Case-insensitive; the first value, or nullopt.
    std::optional<QByteArray> header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const { return header(name).has_value(); }
    // One decoded query value ("+" as space), or nullopt.
    std::optional<QString> queryValue(const QString &key) const;
};

// One scripted reply for the queue.
struct TestHttpReply {
    int status = 200;
    TestHttpHeaders headers;
    QByteArray body; // sent with Content-Length unless `chunks` is not empty
    // Sent with chunked transfer encoding, each piece after its delay.
    QList<QPair<std::chrono::milliseconds, QByteArray>> chunks;
    std::chrono::milliseconds headDelay{0}; // before the head is written
    bool neverAnswer = false;               // the request stays open until the client gives up
    bool closeWithoutAnswer = false;        // the connection is closed without a status

    static TestHttpReply json(int status, const QByteArray &body, TestHttpHeaders extra = {});
    static TestHttpReply text(int status, const QByteArray &contentType, const QByteArray &body,
                              TestHttpHeaders extra = {});
};

class TestHttpServer;

// Answers one request. Copies share one state, so a handler may keep it and
// write later. Writes after the client went away are dropped.
class TestHttpResponder {
public:
    // Head with Content-Length and the whole body, then done.
    void respond(int status, const TestHttpHeaders &headers, const QByteArray &body);
    // Head with Transfer-Encoding: chunked; then writeChunk() any number of times and finish().
    void writeHead(int status, const TestHttpHeaders &headers);
    void writeChunk(const QByteArray &data);
    void finish();
    // Closes the connection at once (after a head: a truncated reply).
    void closeConnection();

    bool headWritten() const;
    bool finished() const;
    // The client closed the connection before the reply was finished.
    bool clientClosed() const;
    // Whether a write would still go out: the connection is open and the client has not left.
    bool writable() const;
    // What was written and is still waiting to go out: a writer that keeps it small writes only
    // as fast as the client reads.
    qint64 bytesToWrite() const;
    const TestHttpRequest &request() const;

private:
    friend class TestHttpServer;
    struct State;
    explicit TestHttpResponder(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

class TestHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const TestHttpRequest &, TestHttpResponder &)>;

    // Listens at once on 127.0.0.1, at `port` or (0) at one chosen by the system.
    explicit TestHttpServer(QObject *parent = nullptr, quint16 port = 0);
    ~TestHttpServer() override;

    quint16 port() const;
    // "http://127.0.0.1:<port>"
    QString origin() const;
    QUrl url(const QString &pathAndQuery = QString()) const;

    void setHandler(Handler handler);
    void enqueue(TestHttpReply reply);
    // Every request from now on is left unanswered.
    void setNeverAnswer(bool never);

    const QList<TestHttpRequest> &requests() const { return requests_; }
    int requestCount() const { return requests_.size(); }
    // Ids of requests whose connection the client closed before their reply was finished.
    const QList<int> &closedByClient() const { return closedByClient_; }
    int connectionCount() const { return connectionCount_; }
    // Closes every open connection.
    void closeAll();

signals:
    void requestReceived(int requestId);
    void clientClosed(int requestId);

private:
    struct Connection;
    void onNewConnection();
    void onReadyRead(const std::shared_ptr<Connection> &connection);
    void dispatch(const std::shared_ptr<Connection> &connection, TestHttpRequest request);
    void playReply(TestHttpResponder responder, TestHttpReply reply);
    void responderDone(const std::shared_ptr<Connection> &connection);

    QTcpServer *server_;
    Handler handler_;
    QList<TestHttpReply> queue_;
    bool neverAnswer_ = false;
    QList<TestHttpRequest> requests_;
    QList<int> closedByClient_;
    int connectionCount_ = 0;
    QList<std::shared_ptr<Connection>> connections_;
};

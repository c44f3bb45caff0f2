// Streamed turns: a POST whose reply body is read as server-sent events while it arrives.
#include "nembrix_ai/api/assistant_api.h"

#include "nembrix_ai/api/http_transport.h"
#include "nembrix_ai/api/sse_parser.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <vector>

namespace {

// Resumes the awaiting coroutine on the first of the given signals. Every connection
// is dropped on resumption, and with the awaiter when the waiting frame is destroyed.
class FirstSignal {
public:
    template <typename Sender, typename Signal>
    FirstSignal &on(Sender *sender, Signal signal) {
        connectors_.push_back([sender, signal](std::function<void()> fire) {
            return QObject::connect(sender, signal, std::move(fire));
        });
        return *this;
    }

    FirstSignal() = default;
    FirstSignal(const FirstSignal &) = delete;
    FirstSignal &operator=(const FirstSignal &) = delete;
    ~FirstSignal() { disconnectAll(); }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        handle_ = handle;
        for (auto &connect : connectors_) connections_.push_back(connect([this] { fire(); }));
    }
    void await_resume() const noexcept {}

private:
    void fire() {
        if (!handle_) return;
        const std::coroutine_handle<> handle = handle_;
        handle_ = nullptr;
        disconnectAll();
        handle.resume(); // `this` may be gone after this
    }
    void disconnectAll() {
        for (const auto &c : connections_) QObject::disconnect(c);
        connections_.clear();
    }

    std::vector<std::function<QMetaObject::Connection(std::function<void()>)>> connectors_;
    std::vector<QMetaObject::Connection> connections_;
    std::coroutine_handle<> handle_;
};

// Owns one reply of a streamed call: the cancel signal aborts it, and it is aborted
// and released when the stream is done with it.
class OpenReply {
public:
    OpenReply(QNetworkReply *reply, const toolkit::CancelSignal &cancel) : reply_(reply), cancel_(cancel) {
        QPointer<QNetworkReply> target(reply);
        listener_ = cancel_.onCancel([target] {
            if (target) target->abort();
        });
    }
    OpenReply(const OpenReply &) = delete;
    OpenReply &operator=(const OpenReply &) = delete;
    ~OpenReply() { release(); }

    QNetworkReply *get() const { return reply_.data(); }

    void release() {
        if (listener_) cancel_.disconnect(listener_);
        listener_ = 0;
        if (QNetworkReply *reply = reply_.data()) {
            reply_.clear();
            if (!reply->isFinished()) reply->abort();
            reply->deleteLater();
        }
    }

private:
    QPointer<QNetworkReply> reply_;
    toolkit::CancelSignal cancel_;
    int listener_ = 0;
};

// Resumes the awaiting coroutine from the event loop, after what is waiting there (and `ms`
// milliseconds more).
class EventLoopTurn : public FirstSignal {
public:
    explicit EventLoopTurn(int ms = 0) {
        next_.setSingleShot(true);
        next_.start(ms);
        on(&next_, &QTimer::timeout);
    }

private:
    QTimer next_;
};

bool hasHead(QNetworkReply *reply) { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid(); }

NembrixApiException networkFailure(NembrixApiFailure failure, const QUrl &uri, const QString &cause) {
    NembrixApiException error;
    error.failure = failure;
    error.method = QStringLiteral("POST");
    error.uri = uri;
    error.cause = std::make_exception_ptr(NembrixTransportException(cause, failure == NembrixApiFailure::timeout));
    error.causeText = cause;
    return error;
}

// The body is read in pieces of at most this size, so a listener that pauses also pauses the socket.
constexpr qint64 readBufferSize = 256 * 1024;
constexpr qint64 readPieceSize = 16 * 1024;

// Events handed over, or time spent, before the stream lets the event loop run: a flood of
// buffered events would otherwise be read, applied and shown without a paint or a click in
// between. The count also bounds how deeply the stream and its reader resume each other
// where the compiler does not turn those resumptions into jumps.
constexpr int eventsPerTurn = 64;
constexpr qint64 nanosPerTurn = 4'000'000;
// However fast the events come, the stream rests `restPerWork` times as long as it worked once its
// work since its last rest reaches `workBeforeRest`: most of the UI thread's time stays the UI's,
// to apply, lay out and paint what arrived, and to idle (a faster sender is held back by the
// connection's buffers).
constexpr qint64 workBeforeRest = 4'000'000;
constexpr qint64 restPerWork = 4;

// Paces a stream: says when the event loop is due a turn, and how long that turn is.
class Turns {
public:
    Turns() { clock_.start(); }
    // One more event handed over, or chunk read; true when the loop is due.
    bool due() { return ++count_ >= eventsPerTurn || clock_.nsecsElapsed() - since_ >= nanosPerTurn; }
    // The stream stops working (for the loop's turn, or to wait for bytes): the milliseconds it
    // leaves the loop before it goes on.
    int stop() {
        count_ = 0;
        worked_ += clock_.nsecsElapsed() - since_;
        if (worked_ < workBeforeRest) return 0;
        const qint64 rest = restPerWork * worked_;
        worked_ = 0;
        return int((rest + 999'999) / 1'000'000);
    }
    void go() { since_ = clock_.nsecsElapsed(); }

private:
    QElapsedTimer clock_;
    int count_ = 0;
    qint64 since_ = 0;  // when the stream last went on
    qint64 worked_ = 0; // since its last rest
};

} // namespace

QCoro::AsyncGenerator<ChatEvent> AssistantApi::stream(QString path, std::optional<Json> body,
                                                      toolkit::CancelSignal cancel) {
    QPointer<AssistantApi> self(this);
    if (cancel.isCancelled() || !client_ || !httpClient_) co_return;

    const QUrl uri = client_->resolve(path);
    const bool trusted = client_->isTrusted(uri);
    NembrixCredentialPtr credentialUsed = trusted ? client_->session().credential() : nullptr;
    bool renewed = false;
    bool termsRetried = false;
    const QByteArray bodyBytes = toolkit::json::dumpBytes(body ? *body : Json::object());

    for (;;) {
        NembrixRequest request;
        request.method = QStringLiteral("POST");
        request.uri = uri;
        request.headers = streamHeaders(*client_, credentialUsed);
        QNetworkRequest networkRequest = HttpTransport::networkRequest(request);
        OpenReply open(httpClient_->sendCustomRequest(networkRequest, "POST", bodyBytes), cancel);
        QNetworkReply *reply = open.get();
        reply->setReadBufferSize(readBufferSize);

        // The head, within the limit.
        {
            QTimer limit;
            limit.setSingleShot(true);
            limit.start(headTimeout_);
            while (!hasHead(reply) && !reply->isFinished() && limit.isActive()) {
                FirstSignal wait;
                wait.on(reply, &QNetworkReply::metaDataChanged)
                    .on(reply, &QNetworkReply::readyRead)
                    .on(reply, &QNetworkReply::finished)
                    .on(&limit, &QTimer::timeout);
                co_await wait;
            }
            if (cancel.isCancelled() || !self) co_return;
            if (!hasHead(reply)) {
                if (!reply->isFinished()) {
                    // Aborted, not left to run: a stalled request would hold its connection.
                    open.release();
                    throw networkFailure(NembrixApiFailure::timeout, uri,
                                         QStringLiteral("no response within %1 ms").arg(headTimeout_.count()));
                }
                throw networkFailure(NembrixApiFailure::offline, uri, reply->errorString());
            }
        }

        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 200 && status <= 299) {
            SseByteParser parser;
            Turns turns;
            for (;;) {
                // A piece at a time: what a piece parses into is handled before the next is parsed.
                const QByteArray bytes = reply->read(readPieceSize);
                if (!bytes.isEmpty()) {
                    // Malformed UTF-8, or an event or line beyond the limit, fails the stream.
                    const QList<SseEvent> events = parser.add(bytes);
                    for (const SseEvent &sse : events) {
                        std::optional<ChatEvent> event = chatEventFrom(sse.type, sse.json().value_or(Json::object()));
                        if (event) {
                            co_yield *event;
                            if (cancel.isCancelled()) co_return;
                        }
                        if (turns.due()) {
                            co_await EventLoopTurn(turns.stop());
                            if (cancel.isCancelled()) co_return;
                            turns.go();
                        }
                    }
                    if (parser.tooLarge()) throw SseEventTooLarge(); // after the events before it
                    if (turns.due()) {
                        co_await EventLoopTurn(turns.stop());
                        if (cancel.isCancelled()) co_return;
                        turns.go();
                    }
                    continue;
                }
                // Waiting for bytes is the event loop's turn.
                if (const int rest = turns.stop(); rest > 0 && !reply->isFinished()) {
                    co_await EventLoopTurn(rest);
                    if (cancel.isCancelled()) co_return;
                }
                if (reply->isFinished() && !reply->bytesAvailable()) break;
                if (!reply->bytesAvailable()) {
                    FirstSignal wait;
                    wait.on(reply, &QNetworkReply::readyRead).on(reply, &QNetworkReply::finished);
                    co_await wait;
                    if (cancel.isCancelled()) co_return;
                }
                turns.go();
            }
            // A body cut off mid-way fails after the complete events; its partial event is dropped.
            if (reply->error() != QNetworkReply::NoError)
                throw networkFailure(NembrixApiFailure::offline, uri, reply->errorString());
            // Qt may report a chunked body cut between two chunks as a normal end. An event left open
            // by the end is kept only when its payload is whole JSON; a cut one is dropped.
            const QList<SseEvent> last = parser.close();
            for (const SseEvent &sse : last) {
                const std::optional<Json> payload = sse.json();
                if (!payload) continue;
                std::optional<ChatEvent> event = chatEventFrom(sse.type, *payload);
                if (!event) continue;
                co_yield *event;
                if (cancel.isCancelled()) co_return;
            }
            co_return;
        }

        // A refusal: its body, then renewal, terms or failure. The body is read as it comes (the
        // reply's buffer is bounded) and only up to a plain reply's limit: past it, the status
        // alone says what went wrong.
        QByteArray refusal;
        bool refusalCut = false;
        for (;;) {
            refusal += reply->read(readPieceSize);
            if (refusal.size() > NembrixRequest::defaultMaxReplyBytes) {
                refusalCut = true;
                break;
            }
            if (reply->bytesAvailable() > 0) continue;
            if (reply->isFinished()) break;
            FirstSignal wait;
            wait.on(reply, &QNetworkReply::readyRead).on(reply, &QNetworkReply::finished);
            co_await wait;
            if (cancel.isCancelled() || !self) co_return;
        }
        NembrixResponse response;
        response.status = status;
        for (const auto &[name, value] : reply->rawHeaderPairs())
            response.headers.append({QString::fromLatin1(name).toLower(), QString::fromUtf8(value)});
        if (!refusalCut) response.bodyBytes = std::move(refusal);
        open.release();
        const NembrixApiException error = AssistantErrors::fromResponse(response, uri);

        if (error.status == 401 && credentialUsed) {
            if (!renewed) {
                // As plain calls do: the current credential when another call already renewed this
                // one, else the renewal of this one (shared with calls refused meanwhile).
                renewed = true;
                const NembrixCredentialPtr retry = co_await client_->onUnauthorized(credentialUsed);
                if (cancel.isCancelled() || !self || !client_) co_return;
                if (retry) {
                    credentialUsed = retry;
                    continue;
                }
            } else if (credentialUsed == client_->session().credential()) {
                co_await client_->reject(credentialUsed);
                if (cancel.isCancelled() || !self || !client_) co_return;
            }
        }
        if (termsRetried) throw error;
        const bool again = co_await termsAccepted(error, credentialUsed);
        if (cancel.isCancelled() || !self || !client_ || !httpClient_) co_return;
        if (!again) throw error;
        credentialUsed = trusted ? client_->session().credential() : nullptr;
        termsRetried = true;
    }
}

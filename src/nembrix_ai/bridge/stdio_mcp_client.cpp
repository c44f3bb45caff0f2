#include "nembrix_ai/bridge/stdio_mcp_client.h"

#include "nembrix_ai/bridge/process_tree.h"
#include "toolkit/async.h"

#include <QProcessEnvironment>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace {

// Waits until the child has started or failed to, at most `limit`: true when it
// started. Late signals touch nothing: the connections go with the wait.
QCoro::Task<bool> startedWithin(QProcess *process, std::chrono::milliseconds limit) {
    if (process->state() == QProcess::Running) co_return true;
    if (process->state() == QProcess::NotRunning) co_return false;
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    auto settled = std::make_shared<bool>(false);
    const auto settle = [promise, settled](bool started) {
        if (*settled) return;
        *settled = true;
        promise->addResult(started);
        promise->finish();
    };
    auto guard = std::make_unique<QObject>();
    QObject::connect(process, &QProcess::started, guard.get(), [settle] { settle(true); });
    QObject::connect(process, &QProcess::errorOccurred, guard.get(), [settle] { settle(false); });
    QObject::connect(process, &QProcess::finished, guard.get(), [settle] { settle(false); });
    QObject::connect(process, &QObject::destroyed, guard.get(), [settle] { settle(false); });
    QTimer::singleShot(limit, guard.get(), [settle] { settle(false); });
    QFuture<bool> future = promise->future();
    co_await future;
    co_return future.result();
}

} // namespace

McpException::McpException(QString message, std::optional<int> code, bool timedOut)
    : message(std::move(message)), code(code), timedOut(timedOut), what_(toString().toStdString()) {}

McpTool McpTool::fromJson(const Json &value) {
    McpTool tool;
    if (const Json *name = toolkit::json::member(value, "name"))
        tool.name = name->is_null() ? QString() : toolkit::json::textOf(*name);
    if (auto description = toolkit::json::stringMember(value, "description")) tool.description = *description;
    const Json *schema = toolkit::json::member(value, "inputSchema");
    tool.inputSchema = schema && schema->is_object() ? *schema : Json{{"type", "object"}};
    return tool;
}

McpCallResult McpCallResult::fromJson(const Json &value) {
    McpCallResult result;
    if (!value.is_object()) return result;
    const Json *content = toolkit::json::member(value, "content");
    if (content && content->is_array()) {
        QStringList parts;
        for (const Json &item : *content) {
            const auto type = toolkit::json::stringMember(item, "type");
            const auto text = toolkit::json::stringMember(item, "text");
            if (type && *type == QLatin1String("text") && text)
                parts << *text;
            else
                parts << QStringLiteral("[non-text content omitted]");
        }
        result.text = parts.join(QLatin1Char('\n'));
    }
    const Json *isError = toolkit::json::member(value, "isError");
    result.isError = isError && isError->is_boolean() && isError->get<bool>();
    return result;
}

bool isPackageSourceVariable(const QString &name) {
    const QString upper = name.toUpper();
    static const QStringList exact = {
        QStringLiteral("UV_DEFAULT_INDEX"),         QStringLiteral("UV_EXTRA_INDEX_URL"),
        QStringLiteral("UV_FIND_LINKS"),            QStringLiteral("UV_INSECURE_HOST"),
        QStringLiteral("UV_PYTHON_INSTALL_MIRROR"), QStringLiteral("UV_PYPY_INSTALL_MIRROR"),
        QStringLiteral("UV_PYTHON_DOWNLOADS_JSON_URL"), QStringLiteral("PIP_INDEX_URL"),
        QStringLiteral("PIP_EXTRA_INDEX_URL"),      QStringLiteral("PIP_FIND_LINKS"),
        QStringLiteral("PIP_TRUSTED_HOST")};
    return upper.startsWith(QStringLiteral("UV_INDEX")) || exact.contains(upper);
}

QProcess *startToolProcess(const QString &executable, const QStringList &arguments, const EnvMap &environment) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : env.keys())
        if (isPackageSourceVariable(name)) env.remove(name);
    for (const auto &entry : environment.entries()) env.insert(entry.first, entry.second);
    auto *process = new QProcess();
    process->setProgram(executable);
    process->setArguments(arguments);
    process->setProcessEnvironment(env);
    processtree::prepare(process, true);
    process->start(QIODevice::ReadWrite);
    if (process->state() == QProcess::NotRunning) {
        const QString reason = process->errorString();
        delete process;
        throw McpException(QStringLiteral("Could not start the MCP server: ") + reason);
    }
    return process;
}

StdioMcpClient::StdioMcpClient(QString executable, QStringList arguments, EnvMap environment, QObject *parent)
    : QObject(parent), executable_(std::move(executable)), arguments_(std::move(arguments)),
      environment_(std::move(environment)) {}

StdioMcpClient::~StdioMcpClient() {
    failPending(McpException(QStringLiteral("The MCP server was stopped.")));
    if (QProcess *p = process_.data()) {
        process_ = nullptr;
        p->disconnect(this);
        kill(p);
        if (p->state() != QProcess::NotRunning) p->waitForFinished(2000); // killed: only the reaping is left
        delete p;
    }
}

QCoro::Task<> StdioMcpClient::start() {
    if (process_ && !starting_) co_return;
    if (!starting_) {
        starting_ = toolkit::share([](StdioMcpClient *self) -> QCoro::Task<> {
            QPointer<StdioMcpClient> guard(self);
            try {
                co_await self->doStart();
            } catch (...) {
                if (guard) guard->starting_.reset();
                throw;
            }
            if (guard) guard->starting_.reset();
        }(this));
    }
    QFuture<void> shared = *starting_;
    co_await toolkit::awaitShared(shared);
}

QCoro::Task<> StdioMcpClient::doStart() {
    QPointer<StdioMcpClient> self(this);
    QProcess *p = startProcess ? startProcess(executable_, arguments_, environment_)
                               : startToolProcess(executable_, arguments_, environment_);
    p->setParent(this);
    process_ = p;
    connect(p, &QProcess::readyReadStandardOutput, this, [this, p] {
        if (p == process_) onStdout();
    });
    connect(p, &QProcess::readyReadStandardError, this, [this, p] {
        if (p == process_) onStderr();
    });
    connect(p, &QProcess::finished, this, [this, p](int code, QProcess::ExitStatus) { onExit(p, code); });
    stdoutBuffer_.clear();
    stdoutDropping_ = false;
    stdoutSkipLf_ = false;
    p->setReadChannel(QProcess::StandardOutput);

    std::exception_ptr failure;
    try {
        // The process starts in the background; the UI thread never waits for it.
        const bool started = co_await startedWithin(p, startLimit);
        if (!self || process_ != p) throw McpException(QStringLiteral("The MCP server was stopped."));
        if (!started) {
            const QString reason = p->state() == QProcess::Starting
                                       ? QStringLiteral("it did not start within %1 s.").arg(startLimit.count() / 1000)
                                       : p->errorString();
            throw McpException(QStringLiteral("Could not start the MCP server: ") + reason);
        }
        Json params = {{"protocolVersion", "2025-06-18"},
                       {"capabilities", Json::object()},
                       {"clientInfo", {{"name", clientName.toStdString()}, {"version", clientVersion.toStdString()}}}};
        co_await request(QStringLiteral("initialize"), std::move(params), initTimeout);
        if (!self) throw McpException(QStringLiteral("The MCP server was stopped."));
        send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self && process_ == p) {
            process_ = nullptr;
            detach(p);
            kill(p);
            reapLater(p);
        }
        std::rethrow_exception(failure);
    }
}

QCoro::Task<Json> StdioMcpClient::request(QString method, Json params, std::chrono::milliseconds timeout) {
    if (!process_) throw McpException(QStringLiteral("The MCP server is not running."));
    QPointer<StdioMcpClient> self(this);
    const qint64 id = nextId_++;
    auto pending = std::make_shared<Pending>();
    pending->promise = std::make_shared<QPromise<Json>>();
    pending->promise->start();
    pending_.insert(id, pending);
    send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method.toStdString()}, {"params", std::move(params)}});

    QFuture<Json> future = pending->promise->future();
    bool timedOut = false;
    std::exception_ptr failure;
    Json result;
    try {
        result = co_await toolkit::withDeadline(toolkit::awaitShared(future), timeout);
    } catch (const toolkit::DeadlineExceeded &) {
        timedOut = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) pending_.remove(id);
    if (timedOut) {
        const McpException error(method + QStringLiteral(" did not answer within ") +
                                     QString::number(timeout.count() / 1000) + QStringLiteral(" s."),
                                 std::nullopt, true);
        // Let the abandoned waiter finish rather than hang on a promise nobody keeps.
        if (!pending->done) {
            pending->done = true;
            pending->promise->setException(std::make_exception_ptr(error));
            pending->promise->finish();
        }
        if (self)
            send(Json{{"jsonrpc", "2.0"},
                      {"method", "notifications/cancelled"},
                      {"params", {{"requestId", id}, {"reason", "timeout"}}}});
        throw error;
    }
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

void StdioMcpClient::send(const Json &message) {
    if (!process_) return;
    QByteArray line = toolkit::json::dumpBytes(message);
    line.append('\n');
    process_->write(line); // a failed write shows up as a timeout or the child's exit
}

// One bounded piece per turn of the event loop, so that a flood of output (a
// line of many megabytes) never holds the UI thread.
void StdioMcpClient::onStdout() {
    QProcess *p = process_.data();
    if (!p || stdoutReadQueued_) return;
    readStdoutPiece();
    if (p == process_ && p->bytesAvailable() > 0) {
        stdoutReadQueued_ = true;
        QTimer::singleShot(0, this, [this, p] {
            stdoutReadQueued_ = false;
            if (p == process_) onStdout();
        });
    }
}

void StdioMcpClient::readStdoutPiece() {
    QProcess *p = process_.data();
    if (!p) return;
    const QByteArray data = p->read(std::min(p->bytesAvailable(), readPieceBytes));
    const char *begin = data.constData();
    const char *end = begin + data.size();
    const char *pos = begin;
    while (pos < end) {
        if (stdoutSkipLf_) {
            stdoutSkipLf_ = false;
            if (*pos == '\n') {
                ++pos;
                continue;
            }
        }
        // memchr twice rather than a loop over every byte: a flood is scanned at memory speed.
        const char *stop = static_cast<const char *>(std::memchr(pos, '\n', end - pos));
        if (!stop) stop = end;
        if (const void *cr = std::memchr(pos, '\r', stop - pos)) stop = static_cast<const char *>(cr);
        if (!stdoutDropping_) {
            if (stdoutBuffer_.size() + (stop - pos) > maxLineBytes) {
                stdoutDropping_ = true;
                stdoutBuffer_.clear();
                stdoutBuffer_.squeeze();
            } else {
                stdoutBuffer_.append(pos, stop - pos);
            }
        }
        if (stop == end) break;
        stdoutSkipLf_ = *stop == '\r';
        pos = stop + 1;
        const bool dropped = stdoutDropping_;
        stdoutDropping_ = false;
        QByteArray line;
        line.swap(stdoutBuffer_);
        if (!dropped) onLine(line);
        if (process_ != p) return; // the line may have ended the session
    }
}

void StdioMcpClient::onStderr() {
    stderrBuffer_.append(process_->readAllStandardError());
    qsizetype newline;
    while ((newline = stderrBuffer_.indexOf('\n')) >= 0) {
        QByteArray line = stderrBuffer_.left(newline);
        stderrBuffer_.remove(0, newline + 1);
        if (line.endsWith('\r')) line.chop(1);
        stderrTail_.append(QString::fromUtf8(line));
        while (stderrTail_.size() > 40) stderrTail_.removeFirst();
    }
    if (stderrBuffer_.size() > 64 * 1024) stderrBuffer_.clear(); // a runaway line is not worth keeping
}

void StdioMcpClient::onLine(const QByteArray &line) {
    if (line.trimmed().isEmpty()) return;
    auto parsed = toolkit::json::parse(line);
    if (!parsed || !parsed->is_object()) return;
    const Json &message = *parsed;
    const Json *method = toolkit::json::member(message, "method");
    const Json *idValue = toolkit::json::member(message, "id");
    if (!method || !method->is_string()) {
        if (!idValue) return;
        qint64 id = 0;
        if (idValue->is_number_integer()) {
            id = idValue->get<qint64>();
        } else {
            bool ok = false;
            id = toolkit::json::textOf(*idValue).toLongLong(&ok);
            if (!ok) return;
        }
        // Any error but null fails the request, also one that is not an object.
        const Json *error = toolkit::json::member(message, "error");
        if (error && error->is_object()) {
            const Json *text = toolkit::json::member(*error, "message");
            const Json *code = toolkit::json::member(*error, "code");
            std::optional<int> errorCode;
            if (code && code->is_number_integer()) errorCode = code->get<int>();
            fail(id, std::make_exception_ptr(McpException(
                         text && !text->is_null() ? toolkit::json::textOf(*text) : QStringLiteral("MCP error"),
                         errorCode)));
        } else if (error && !error->is_null()) {
            const QString text = error->is_string() ? toolkit::json::textOf(*error) : QString();
            fail(id, std::make_exception_ptr(McpException(text.isEmpty() ? QStringLiteral("MCP error") : text)));
        } else {
            const Json *result = toolkit::json::member(message, "result");
            complete(id, result ? *result : Json());
        }
        return;
    }
    if (!idValue) return; // a notification from the server
    if (method->get_ref<const std::string &>() == "ping")
        send(Json{{"jsonrpc", "2.0"}, {"id", *idValue}, {"result", Json::object()}});
    else
        send(Json{{"jsonrpc", "2.0"}, {"id", *idValue}, {"error", {{"code", -32601}, {"message", "Method not found"}}}});
}

void StdioMcpClient::complete(qint64 id, const Json &result) {
    auto it = pending_.find(id);
    if (it == pending_.end() || (*it)->done) return;
    (*it)->done = true;
    (*it)->promise->addResult(result);
    (*it)->promise->finish();
}

void StdioMcpClient::fail(qint64 id, std::exception_ptr error) {
    auto it = pending_.find(id);
    if (it == pending_.end() || (*it)->done) return;
    (*it)->done = true;
    (*it)->promise->setException(error);
    (*it)->promise->finish();
}

void StdioMcpClient::failPending(const McpException &error) {
    const auto all = pending_;
    pending_.clear();
    for (const auto &pending : all) {
        if (pending->done) continue;
        pending->done = true;
        pending->promise->setException(std::make_exception_ptr(error));
        pending->promise->finish();
    }
}

void StdioMcpClient::onExit(QProcess *process, int code) {
    if (process != process_) return;
    // Answers it wrote before it went still count.
    while (process_ == process && process->bytesAvailable() > 0) readStdoutPiece();
    if (process != process_) return;
    process_ = nullptr;
    detach(process);
    kill(process); // what it left behind in its tree
    process->deleteLater();
    failPending(McpException(QStringLiteral("The MCP server exited (code ") + QString::number(code) +
                             QStringLiteral(").")));
}

void StdioMcpClient::detach(QProcess *process) { process->disconnect(this); }

void StdioMcpClient::kill(QProcess *process) { processtree::kill(process); }

void StdioMcpClient::reapLater(QProcess *process) {
    process->setParent(nullptr);
    if (process->state() == QProcess::NotRunning)
        process->deleteLater();
    else
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
}

QCoro::Task<> StdioMcpClient::stop() {
    if (!process_) co_return;
    QProcess *p = process_.data();
    process_ = nullptr;
    detach(p);
    p->setParent(nullptr); // outlives this client if it goes away while we wait
    failPending(McpException(QStringLiteral("The MCP server was stopped.")));
    // Its tree is taken while it runs: a child in a session of its own can no
    // longer be told apart once the server has gone.
    const QList<processtree::Entry> tree = processtree::snapshot(p);
    p->closeWriteChannel();
    if (p->state() != QProcess::NotRunning) co_await toolkit::signalWithin(p, &QProcess::finished, stopGrace);
    processtree::kill(p, tree); // the server if it is still there, and whatever it started
    reapLater(p);
}

QCoro::Task<QList<McpTool>> StdioMcpClient::listTools() {
    co_await start();
    QPointer<StdioMcpClient> self(this);
    QList<McpTool> tools;
    std::optional<QString> cursor;
    QSet<QString> cursors;
    for (int page = 0; page < maxToolPages; ++page) {
        if (!self) co_return tools;
        Json params = Json::object();
        if (cursor) params["cursor"] = cursor->toStdString();
        const Json answer = co_await request(QStringLiteral("tools/list"), std::move(params), callTimeout);
        if (!answer.is_object()) co_return tools;
        const Json *list = toolkit::json::member(answer, "tools");
        if (list && list->is_array())
            for (const Json &item : *list)
                if (item.is_object() && toolkit::json::stringMember(item, "name")) tools << McpTool::fromJson(item);
        const auto next = toolkit::json::stringMember(answer, "nextCursor");
        // A cursor seen before would page in a circle.
        if (!next || next->isEmpty() || cursors.contains(*next)) co_return tools;
        cursors.insert(*next);
        cursor = *next;
    }
    co_return tools;
}

QCoro::Task<McpCallResult> StdioMcpClient::callTool(QString name, Json arguments) {
    co_await start();
    Json params = Json::object();
    params["name"] = name.toStdString();
    params["arguments"] = std::move(arguments);
    const Json answer = co_await request(QStringLiteral("tools/call"), std::move(params), callTimeout);
    co_return McpCallResult::fromJson(answer);
}

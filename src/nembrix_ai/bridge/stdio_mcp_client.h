#pragma once
// Runs a tool server as a child process and speaks to it over its standard
// input and output, one JSON message per line.

#include "nembrix_ai/bridge/mcp_session.h"
#include "nembrix_ai/bridge/server_registry.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class StdioMcpClient : public QObject, public McpSession {
    Q_OBJECT
public:
    // Starts a child without waiting for it (the client waits for its start
    // signal); throws McpException when it cannot even be tried. Tests may replace it.
    using ProcessStarter = std::function<QProcess *(const QString &executable, const QStringList &arguments,
                                                    const EnvMap &environment)>;

    StdioMcpClient(QString executable, QStringList arguments, EnvMap environment, QObject *parent = nullptr);
    ~StdioMcpClient() override;

    QCoro::Task<> start() override;
    QCoro::Task<QList<McpTool>> listTools() override;
    QCoro::Task<McpCallResult> callTool(QString name, Json arguments) override;
    QCoro::Task<> stop() override;

    std::chrono::milliseconds callTimeout{std::chrono::seconds(150)};
    std::chrono::milliseconds initTimeout{std::chrono::seconds(300)};
    std::chrono::milliseconds stopGrace{std::chrono::seconds(2)};
    std::chrono::milliseconds startLimit{std::chrono::seconds(10)}; // for the process itself to start
    QString clientName = QStringLiteral("Loomdesk");
    QString clientVersion = QStringLiteral("1");
    ProcessStarter startProcess;

    bool isRunning() const { return process_ != nullptr; }
    const QStringList &stderrTail() const { return stderrTail_; }

    // A line longer than this is dropped rather than buffered and parsed.
    static constexpr qsizetype maxLineBytes = 16 * 1024 * 1024;
    // Output is taken in pieces of at most this size, one per turn of the event loop.
    static constexpr qsizetype readPieceBytes = 1024 * 1024;
    // Tool listing ends after this many pages, or at a cursor it has seen before.
    static constexpr int maxToolPages = 100;

private:
    struct Pending {
        std::shared_ptr<QPromise<Json>> promise;
        bool done = false;
    };

    QCoro::Task<> doStart();
    QCoro::Task<Json> request(QString method, Json params, std::chrono::milliseconds timeout);
    void send(const Json &message);
    void onStdout();
    void readStdoutPiece();
    void onStderr();
    void onLine(const QByteArray &line);
    void onExit(QProcess *process, int code);
    void complete(qint64 id, const Json &result);
    void fail(qint64 id, std::exception_ptr error);
    void failPending(const McpException &error);
    void detach(QProcess *process);
    static void kill(QProcess *process);
    static void reapLater(QProcess *process);

    QString executable_;
    QStringList arguments_;
    EnvMap environment_;
    QPointer<QProcess> process_;
    std::optional<QFuture<void>> starting_;
    qint64 nextId_ = 1;
    QHash<qint64, std::shared_ptr<Pending>> pending_;
    QStringList stderrTail_;
    QByteArray stdoutBuffer_;
    QByteArray stderrBuffer_;
    bool stdoutDropping_ = false;
    bool stdoutSkipLf_ = false;
    bool stdoutReadQueued_ = false;
};

// Variables that would point the tool runner at another package index or
// mirror; they are never passed on to a tool server.
bool isPackageSourceVariable(const QString &name);
QProcess *startToolProcess(const QString &executable, const QStringList &arguments, const EnvMap &environment);

#pragma once
// Lets the cloud assistant use this computer: pairs it as a device, runs the
// tool servers the user enabled, publishes their tools, and while running polls
// for device calls, answers them and sends heartbeats.

#include "nembrix_ai/bridge/bridge_device.h"
#include "nembrix_ai/bridge/device_call.h"
#include "nembrix_ai/bridge/device_channel.h"
#include "nembrix_ai/bridge/device_credentials.h"
#include "nembrix_ai/bridge/device_pairing_api.h"
#include "nembrix_ai/bridge/local_files_server.h"
#include "nembrix_ai/bridge/mcp_session.h"
#include "nembrix_ai/bridge/server_registry.h"
#include "nembrix_ai/bridge/workspace_guard.h"
#include "nembrix_kit/session/nembrix_key_value_store.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

enum class BridgeServerState { stopped, starting, running, failed };

struct BridgeServerStatus {
    BridgeServerState state = BridgeServerState::stopped;
    int toolCount = 0;
    std::optional<QString> error;

    bool operator==(const BridgeServerStatus &other) const = default;
};

// A service answer of the wrong shape.
class BridgeFormatError : public std::runtime_error {
public:
    explicit BridgeFormatError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// Whether this platform gets a device service at all (Windows only).
bool deviceServiceSupported();

class DeviceService : public QObject {
    Q_OBJECT
public:
    using SessionFactory = std::function<std::shared_ptr<McpSession>(const BridgeServerSpec &)>;
    // Whether something listens on the port.
    using PortProbe = std::function<QCoro::Task<bool>(int port)>;

    // The factory that launches a spec's server through the tool runner.
    static SessionFactory defaultFactory();
    // The name a computer is registered under: its host name.
    static QString defaultDeviceName();

    DeviceService(std::shared_ptr<DevicePairingApi> api, std::shared_ptr<DeviceChannel> channel,
                  std::shared_ptr<DeviceCredentials> credentials, std::shared_ptr<NembrixKeyValueStore> store,
                  std::optional<QString> scope, QString deviceName, std::shared_ptr<LocalFilesServer> files = {},
                  SessionFactory factory = defaultFactory(), QObject *parent = nullptr);
    ~DeviceService() override;

    // Timings; tests shorten them.
    std::chrono::milliseconds pollInterval{std::chrono::seconds(2)};
    std::chrono::milliseconds heartbeatInterval{std::chrono::seconds(60)};
    std::chrono::milliseconds resultRetryBase{std::chrono::seconds(1)}; // waits 1x, 2x, 4x
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
    PortProbe probe = [](int port) { return tcpReachable(port); };
    // The file system that guards of the workspace folders look at.
    std::shared_ptr<const FileProbe> fileProbe = FileProbe::system();

    // Device calls handled at the same time; the others wait in the order listed.
    int maxConcurrentCalls = 4;

    static constexpr int resultAttempts = 3;
    static constexpr qsizetype maxContentLength = 20000;

    // State read by views.
    const std::optional<BridgeDevice> &device() const { return device_; }
    bool ready() const { return ready_; }
    bool busy() const { return busy_; }
    bool planRequired() const { return planRequired_; }
    std::exception_ptr error() const { return error_; }
    std::optional<bool> online() const { return online_; }
    bool running() const { return running_; }
    bool disposed() const { return disposed_; }
    bool filesEnabled() const { return filesEnabled_; }
    QStringList workspaces() const { return workspaces_; }
    // A guard over the workspace folders as they are now.
    WorkspaceGuard workspaceGuard() const { return WorkspaceGuard(workspaces_, fileProbe); }
    const std::optional<QString> &scope() const { return scope_; }
    const QString &deviceName() const { return deviceName_; }

    BridgeServerStatus statusOf(const QString &key) const;
    std::optional<bool> reachable(const QString &key) const;
    bool isEnabled(const QString &key) const { return enabledServers_.contains(key); }
    bool dangerousAllowed(const QString &key) const { return allowDangerous_.contains(key); }
    // The tools a running server listed; empty while it has none.
    QList<McpTool> toolsOf(const QString &key) const { return tools_.value(key); }
    bool hasSession(const QString &key) const { return clients_.contains(key); }
    // Calls accepted for handling, running or waiting their turn.
    int inFlightCount() const { return inFlight_.size(); }
    int queuedCallCount() const { return static_cast<int>(callQueue_.size()); }

    // Storage keys: "nembrix_ai.bridge.<scope or ->.device", ".token", ".settings".
    QString deviceKey() const { return prefix() + QStringLiteral(".device"); }
    QString tokenKey() const { return prefix() + QStringLiteral(".token"); }
    QString settingsKey() const { return prefix() + QStringLiteral(".settings"); }

    // Reads the stored device, token and settings, becomes ready and applies.
    // A failed or malformed read leaves that part at its default.
    QCoro::Task<> restore();

    QCoro::Task<> pair();
    QCoro::Task<> unpair();
    QCoro::Task<> setServerEnabled(QString key, bool on);
    QCoro::Task<> setDangerousAllowed(QString key, bool on);
    QCoro::Task<> setFilesEnabled(bool on);
    // Adds a folder in its normal form; throws PathRefused for a path that is
    // not an absolute local Windows path. A folder already listed is not added again.
    QCoro::Task<> addWorkspace(QString path);
    QCoro::Task<> removeWorkspace(QString path);
    QCoro::Task<> checkReachability();
    // The answer to one device call, not posted. Never throws.
    QCoro::Task<DeviceCallAnswer> execute(DeviceCall call);
    QCoro::Task<> stop();
    // Stops for good: nothing is notified or started afterwards.
    QCoro::Task<> dispose();

    // A content longer than the cap becomes its head and "\n[truncated]", the cap long
    // (one shorter where the cut would split a surrogate pair).
    static QString capContent(const QString &content);

signals:
    void changed();

private:
    void notify();
    bool shouldRun() const;
    QString prefix() const;
    QCoro::Task<> apply();
    struct ServerStart;
    // Runs one sync behind the previous one, then waits for the starts it began
    // and for the start of `key`, if given.
    QCoro::Task<> syncServers(std::optional<QString> key);
    QCoro::Task<> doSync(std::shared_ptr<QList<std::shared_ptr<ServerStart>>> launched);
    QCoro::Task<> publishServers();
    QCoro::Task<> doPublish();
    std::shared_ptr<ServerStart> launchStart(const BridgeServerSpec &spec);
    QCoro::Task<> runStart(QString key, std::shared_ptr<ServerStart> start);
    void abandonStart(const QString &key);
    void pumpCalls();
    Json serverPayload() const;
    void restartForEnvironment(const BridgeServerSpec &spec, const std::shared_ptr<McpSession> &session);
    QCoro::Task<> saveSettings();
    Json settingsJson() const;
    void schedulePoll(std::chrono::milliseconds delay);
    QCoro::Task<> poll();
    QCoro::Task<> handle(DeviceCall call);
    QCoro::Task<> heartbeat();
    QCoro::Task<> clearPairing();

    std::shared_ptr<DevicePairingApi> api_;
    std::shared_ptr<DeviceChannel> channel_;
    std::shared_ptr<DeviceCredentials> credentials_;
    std::shared_ptr<NembrixKeyValueStore> store_;
    std::optional<QString> scope_;
    QString deviceName_;
    std::shared_ptr<LocalFilesServer> files_;
    SessionFactory factory_;

    std::optional<BridgeDevice> device_;
    bool ready_ = false;
    bool busy_ = false;
    bool planRequired_ = false;
    std::exception_ptr error_;
    std::optional<bool> online_;
    bool running_ = false;
    bool disposed_ = false;
    QSet<QString> enabledServers_;
    QSet<QString> allowDangerous_;
    bool filesEnabled_ = false;
    QStringList workspaces_;
    QHash<QString, std::shared_ptr<McpSession>> clients_;
    QHash<QString, QList<McpTool>> tools_;
    QHash<QString, BridgeServerStatus> statuses_;
    QHash<QString, bool> reachability_;
    QSet<QString> inFlight_;
    QList<DeviceCall> callQueue_;
    int activeCalls_ = 0;
    bool pumping_ = false;
    QHash<QString, std::shared_ptr<ServerStart>> starts_;
    QTimer pollTimer_;
    QTimer heartbeatTimer_;
    bool polling_ = false;
    QFuture<void> syncChain_;
};

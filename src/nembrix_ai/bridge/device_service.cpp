#include "nembrix_ai/bridge/device_service.h"

#include "nembrix_ai/bridge/stdio_mcp_client.h"
#include "nembrix_kit/api/nembrix_api_exception.h"
#include "toolkit/async.h"

#include <QPointer>
#include <QPromise>
#include <QSysInfo>

#include <algorithm>
#include <utility>

namespace {

const QString kFilesServer = QStringLiteral("files");
const QString kSettingsPath = QStringLiteral("(Loomdesk \u2192 Settings \u2192 Desktop bridge)");

QString quoted(const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

QString failureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const McpException &e) {
        return e.message;
    } catch (const NembrixApiException &e) {
        return e.toString();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

// A result post is tried again only for failures that may pass by themselves.
bool retryable(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const NembrixApiException &e) {
        if (e.isNetwork()) return true;
        const int status = e.status.value_or(0);
        return status >= 500 || status == 408 || status == 429;
    } catch (...) {
    }
    return true;
}

// Registry keys of `keys` in registry order; unknown keys are dropped.
QStringList inRegistryOrder(const QSet<QString> &keys) {
    QStringList list;
    for (const BridgeServerSpec &spec : ServerRegistry::specs())
        if (keys.contains(spec.key)) list.append(spec.key);
    return list;
}

Json textArray(const QStringList &texts) {
    Json array = Json::array();
    for (const QString &text : texts) array.push_back(text.toStdString());
    return array;
}

QSet<QString> registryKeysOf(const Json *value) {
    QSet<QString> keys;
    if (!value || !value->is_array()) return keys;
    for (const Json &item : *value)
        if (item.is_string() && ServerRegistry::byKey(QString::fromStdString(item.get<std::string>())))
            keys.insert(QString::fromStdString(item.get<std::string>()));
    return keys;
}

QCoro::Task<> swallow(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

// Keeps the session alive until its stop has ended.
QCoro::Task<> stopSession(std::shared_ptr<McpSession> session) {
    try {
        co_await session->stop();
    } catch (...) {
    }
}

} // namespace

// A start of one server, awaited by the syncs and calls that need it. It ends
// when the start has ended and its tools are published, or when it is abandoned
// (the server switched off, the bridge stopped), whichever comes first.
struct DeviceService::ServerStart {
    ServerStart() { ended.start(); }
    void end() {
        if (settled) return;
        settled = true;
        ended.finish();
    }

    std::shared_ptr<McpSession> session;
    QPromise<void> ended;
    bool settled = false;
};

bool deviceServiceSupported() {
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

DeviceService::SessionFactory DeviceService::defaultFactory() {
    return [](const BridgeServerSpec &spec) -> std::shared_ptr<McpSession> {
        const BridgePaths paths = BridgePaths::current();
        auto *client = new StdioMcpClient(paths.uvExecutable, spec.uvArguments(), spec.environment(paths));
        return std::shared_ptr<McpSession>(client, [](McpSession *session) {
            static_cast<StdioMcpClient *>(session)->deleteLater();
        });
    };
}

QString DeviceService::defaultDeviceName() {
    const QString host = QSysInfo::machineHostName().trimmed();
    return host.isEmpty() ? QStringLiteral("Windows PC") : host;
}

DeviceService::DeviceService(std::shared_ptr<DevicePairingApi> api, std::shared_ptr<DeviceChannel> channel,
                             std::shared_ptr<DeviceCredentials> credentials,
                             std::shared_ptr<NembrixKeyValueStore> store, std::optional<QString> scope,
                             QString deviceName, std::shared_ptr<LocalFilesServer> files, SessionFactory factory,
                             QObject *parent)
    : QObject(parent), api_(std::move(api)), channel_(std::move(channel)), credentials_(std::move(credentials)),
      store_(std::move(store)), scope_(std::move(scope)), deviceName_(std::move(deviceName)),
      files_(std::move(files)), factory_(std::move(factory)), syncChain_(QtFuture::makeReadyFuture()) {
    pollTimer_.setSingleShot(true);
    connect(&pollTimer_, &QTimer::timeout, this, [this] { toolkit::fireAndForget(poll()); });
    connect(&heartbeatTimer_, &QTimer::timeout, this, [this] { toolkit::fireAndForget(heartbeat()); });
}

DeviceService::~DeviceService() {
    disposed_ = true;
    // Sessions still held end with their last owner; their processes are reaped there.
    for (const auto &session : std::as_const(clients_)) toolkit::fireAndForget(stopSession(session));
}

void DeviceService::notify() {
    if (!disposed_) emit changed();
}

bool DeviceService::shouldRun() const { return device_.has_value() && !enabledServers_.isEmpty() && !disposed_; }

QString DeviceService::prefix() const {
    return QStringLiteral("nembrix_ai.bridge.") + (scope_ ? *scope_ : QStringLiteral("-"));
}

BridgeServerStatus DeviceService::statusOf(const QString &key) const {
    return statuses_.value(key, BridgeServerStatus{});
}

std::optional<bool> DeviceService::reachable(const QString &key) const {
    const auto it = reachability_.constFind(key);
    if (it == reachability_.constEnd()) return std::nullopt;
    return *it;
}

QCoro::Task<> DeviceService::restore() {
    QPointer<DeviceService> self(this);
    std::optional<QString> deviceText, token, settingsText;
    try {
        deviceText = co_await store_->read(deviceKey());
        if (!self) co_return;
        token = co_await store_->read(tokenKey());
        if (!self) co_return;
    } catch (...) {
        deviceText.reset();
        token.reset();
    }
    try {
        if (self) settingsText = co_await store_->read(settingsKey());
    } catch (...) {
        settingsText.reset();
    }
    if (!self || disposed_) co_return;

    // A device without its token cannot be used: it counts as not paired.
    if (deviceText && token && !token->isEmpty()) {
        if (const auto json = toolkit::json::parse(deviceText->toUtf8()); json && json->is_object()) {
            device_ = BridgeDevice::fromJson(*json);
            credentials_->set(*token);
        }
    }
    if (settingsText) {
        if (const auto json = toolkit::json::parse(settingsText->toUtf8()); json && json->is_object()) {
            enabledServers_ = registryKeysOf(toolkit::json::member(*json, "enabled"));
            allowDangerous_ = registryKeysOf(toolkit::json::member(*json, "allow_dangerous"));
            const Json *files = toolkit::json::member(*json, "files");
            filesEnabled_ = files && files->is_boolean() && files->get<bool>();
            workspaces_.clear();
            if (const Json *folders = toolkit::json::member(*json, "workspaces"); folders && folders->is_array())
                for (const Json &folder : *folders)
                    if (folder.is_string()) workspaces_.append(QString::fromStdString(folder.get<std::string>()));
        }
    }
    ready_ = true;
    notify();
    co_await apply();
}

QCoro::Task<> DeviceService::pair() {
    if (busy_ || device_ || disposed_) co_return;
    QPointer<DeviceService> self(this);
    busy_ = true;
    planRequired_ = false;
    error_ = nullptr;
    notify();

    std::exception_ptr failure;
    bool deviceWritten = false;
    try {
        Json answer = co_await api_->registerDevice(deviceName_);
        if (!self) co_return;
        if (!answer.is_object()) answer = Json::object();
        const auto token = toolkit::json::stringMember(answer, "token");
        const Json *device = toolkit::json::member(answer, "device");
        if (!token || token->isEmpty() || !device || !device->is_object())
            throw BridgeFormatError(QStringLiteral("POST /devices: no device or token"));
        const BridgeDevice paired = BridgeDevice::fromJson(*device);
        co_await store_->write(deviceKey(), QString::fromUtf8(toolkit::json::dumpBytes(paired.toJson())));
        deviceWritten = true;
        if (!self) co_return;
        co_await store_->write(tokenKey(), *token);
        if (!self) co_return;
        credentials_->set(*token);
        device_ = paired;
        online_.reset();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        bool plan = false;
        try {
            std::rethrow_exception(failure);
        } catch (const NembrixApiException &e) {
            plan = e.code == QStringLiteral("plan_required");
        } catch (...) {
        }
        if (plan) planRequired_ = true;
        else error_ = failure;
        // A stored device without its token would read back as half a pairing.
        if (deviceWritten) {
            co_await swallow(store_->remove(deviceKey()));
            if (!self) co_return;
        }
    }
    busy_ = false;
    notify();
    co_await apply();
}

QCoro::Task<> DeviceService::unpair() {
    if (busy_ || !device_ || disposed_) co_return;
    QPointer<DeviceService> self(this);
    busy_ = true;
    error_ = nullptr;
    notify();

    std::exception_ptr failure;
    try {
        co_await api_->deleteDevice(device_->id);
    } catch (const NembrixApiException &e) {
        // The service has already forgotten the device or its token.
        if (e.status != 404 && e.status != 401) failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        error_ = failure;
        busy_ = false;
        notify();
        co_return;
    }
    co_await stop();
    if (!self) co_return;
    co_await clearPairing();
    if (!self) co_return;
    online_.reset();
    busy_ = false;
    notify();
}

QCoro::Task<> DeviceService::clearPairing() {
    QPointer<DeviceService> self(this);
    device_.reset();
    credentials_->set(std::nullopt);
    co_await swallow(store_->remove(deviceKey()));
    if (!self) co_return;
    co_await swallow(store_->remove(tokenKey()));
}

Json DeviceService::settingsJson() const {
    Json json = Json::object();
    json["enabled"] = textArray(inRegistryOrder(enabledServers_));
    json["allow_dangerous"] = textArray(inRegistryOrder(allowDangerous_));
    json["files"] = filesEnabled_;
    json["workspaces"] = textArray(workspaces_);
    return json;
}

QCoro::Task<> DeviceService::saveSettings() {
    co_await swallow(store_->write(settingsKey(), QString::fromUtf8(toolkit::json::dumpBytes(settingsJson()))));
}

QCoro::Task<> DeviceService::setServerEnabled(QString key, bool on) {
    if (!ServerRegistry::byKey(key) || disposed_) co_return;
    QPointer<DeviceService> self(this);
    if (on) enabledServers_.insert(key);
    else enabledServers_.remove(key);
    notify();
    co_await saveSettings();
    if (!self) co_return;
    co_await apply();
}

QCoro::Task<> DeviceService::setDangerousAllowed(QString key, bool on) {
    if (!ServerRegistry::byKey(key) || disposed_) co_return;
    QPointer<DeviceService> self(this);
    if (on) allowDangerous_.insert(key);
    else allowDangerous_.remove(key);
    notify();
    co_await saveSettings();
    if (!self || !running_) co_return;
    const std::optional<QString> none;
    co_await swallow(syncServers(none));
}

QCoro::Task<> DeviceService::setFilesEnabled(bool on) {
    if (disposed_) co_return;
    filesEnabled_ = on;
    notify();
    co_await saveSettings();
}

QCoro::Task<> DeviceService::addWorkspace(QString path) {
    if (disposed_) co_return;
    const QString folder = WorkspaceGuard::normalize(path);
    for (const QString &known : std::as_const(workspaces_))
        if (known.compare(folder, Qt::CaseInsensitive) == 0) co_return;
    workspaces_.append(folder);
    notify();
    co_await saveSettings();
}

QCoro::Task<> DeviceService::removeWorkspace(QString path) {
    if (disposed_) co_return;
    if (workspaces_.removeAll(path) == 0) co_return;
    notify();
    co_await saveSettings();
}

QCoro::Task<> DeviceService::apply() {
    QPointer<DeviceService> self(this);
    const std::optional<QString> none;
    if (shouldRun()) {
        if (!running_) {
            running_ = true;
            notify();
            heartbeatTimer_.start(heartbeatInterval);
            toolkit::fireAndForget(heartbeat());
            schedulePoll(std::chrono::milliseconds(0));
        }
        co_await swallow(syncServers(none));
        co_return;
    }
    if (!running_) co_return;
    // Stops the disabled servers and publishes the shortened list before stopping.
    if (device_ && credentials_->hasToken()) co_await swallow(syncServers(none));
    if (!self) co_return;
    co_await stop();
}

QCoro::Task<> DeviceService::stop() {
    QPointer<DeviceService> self(this);
    running_ = false;
    pollTimer_.stop();
    heartbeatTimer_.stop();
    // Calls not yet begun stay queued on the service for the next start.
    for (const DeviceCall &call : std::as_const(callQueue_)) inFlight_.remove(call.id);
    callQueue_.clear();
    const auto starts = starts_.values();
    starts_.clear();
    for (const auto &start : starts) start->end();

    // The command trees are ended alongside the tool servers, and the stop ends
    // only when both are done, so that nothing outlives an application exit.
    QList<QFuture<void>> stopping;
    if (files_) stopping.append(toolkit::share(swallow(files_->stop())));
    const auto sessions = clients_.values();
    clients_.clear();
    tools_.clear();
    statuses_.clear();
    for (const auto &session : sessions) stopping.append(toolkit::share(stopSession(session)));
    for (QFuture<void> &future : stopping) co_await swallow(toolkit::awaitShared(future));
    if (!self) co_return;
    notify();
}

QCoro::Task<> DeviceService::dispose() {
    if (disposed_) co_return;
    disposed_ = true;
    co_await stop();
}

QCoro::Task<> DeviceService::syncServers(std::optional<QString> key) {
    QPointer<DeviceService> self(this);
    const QFuture<void> previous = syncChain_;
    auto launched = std::make_shared<QList<std::shared_ptr<ServerStart>>>();
    auto run = [](QPointer<DeviceService> service, QFuture<void> before,
                  std::shared_ptr<QList<std::shared_ptr<ServerStart>>> started) -> QCoro::Task<> {
        co_await swallow(toolkit::awaitShared(before));
        if (!service) co_return;
        co_await service->doSync(started);
    };
    const QFuture<void> mine = toolkit::share(run(self, previous, launched));
    syncChain_ = mine;
    co_await toolkit::awaitShared(mine);
    if (!self) co_return;

    // The sync itself never waits for a server to start, so one that hangs holds
    // up nobody else; its caller waits for the starts it began, or for `key`.
    // The starts are held, not looked up by key: one that has started and is
    // still publishing has already left starts_.
    QList<QFuture<void>> starts;
    for (const auto &start : std::as_const(*launched)) starts.append(start->ended.future());
    if (key)
        if (const auto start = starts_.value(*key); start && !launched->contains(start))
            starts.append(start->ended.future());
    for (QFuture<void> &start : starts) co_await swallow(toolkit::awaitShared(start));
}

QCoro::Task<> DeviceService::doSync(std::shared_ptr<QList<std::shared_ptr<ServerStart>>> launched) {
    QPointer<DeviceService> self(this);
    QList<QFuture<void>> stopping;
    const QStringList keys = clients_.keys();
    for (const QString &key : keys) {
        if (isEnabled(key) && !disposed_) continue;
        const std::shared_ptr<McpSession> session = clients_.take(key);
        tools_.remove(key);
        statuses_.remove(key);
        abandonStart(key);
        if (session) stopping.append(toolkit::share(stopSession(session)));
    }
    for (QFuture<void> &stop : stopping) co_await swallow(toolkit::awaitShared(stop));
    if (!self) co_return;
    // Nothing starts once the bridge has stopped, for instance while the application exits.
    if (disposed_ || !device_ || !running_) co_return;

    // Servers start side by side: one that never answers delays nobody else.
    for (const BridgeServerSpec &spec : ServerRegistry::specs()) {
        if (!isEnabled(spec.key) || tools_.contains(spec.key) || starts_.contains(spec.key)) continue;
        launched->append(launchStart(spec));
    }
    notify();
    co_await doPublish();
}

QCoro::Task<> DeviceService::publishServers() {
    QPointer<DeviceService> self(this);
    const QFuture<void> previous = syncChain_;
    auto run = [](QPointer<DeviceService> service, QFuture<void> before) -> QCoro::Task<> {
        co_await swallow(toolkit::awaitShared(before));
        if (!service || service->disposed_ || !service->device_ || !service->running_) co_return;
        co_await service->doPublish();
    };
    const QFuture<void> mine = toolkit::share(run(self, previous));
    syncChain_ = mine;
    co_await toolkit::awaitShared(mine);
}

QCoro::Task<> DeviceService::doPublish() {
    QPointer<DeviceService> self(this);
    try {
        const Json payload = serverPayload();
        const QString deviceId = device_->id;
        co_await channel_->putServers(deviceId, payload);
        if (!self) co_return;
        online_ = true;
    } catch (...) {
        if (!self) co_return;
        online_ = false;
        error_ = std::current_exception();
    }
    notify();
}

std::shared_ptr<DeviceService::ServerStart> DeviceService::launchStart(const BridgeServerSpec &spec) {
    std::shared_ptr<McpSession> session = clients_.value(spec.key);
    if (!session) {
        session = factory_(spec);
        clients_.insert(spec.key, session);
    }
    statuses_.insert(spec.key, BridgeServerStatus{BridgeServerState::starting, 0, std::nullopt});
    auto start = std::make_shared<ServerStart>();
    start->session = session;
    starts_.insert(spec.key, start);
    notify();
    toolkit::fireAndForget(runStart(spec.key, start));
    return start;
}

void DeviceService::abandonStart(const QString &key) {
    if (const auto start = starts_.take(key)) start->end();
}

QCoro::Task<> DeviceService::runStart(QString key, std::shared_ptr<ServerStart> start) {
    QPointer<DeviceService> self(this);
    const std::shared_ptr<McpSession> session = start->session;
    std::exception_ptr failure;
    QList<McpTool> listed;
    try {
        co_await session->start();
        if (self && !start->settled) listed = co_await session->listTools();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        start->end();
        co_return;
    }
    if (starts_.value(key) == start) starts_.remove(key);
    // A stop, a switch-off or a newer start may have abandoned this one meanwhile.
    if (start->settled || clients_.value(key) != session) {
        start->end();
        co_return;
    }
    if (failure) {
        tools_.remove(key);
        statuses_.insert(key, BridgeServerStatus{BridgeServerState::failed, 0, failureText(failure)});
        notify();
    } else {
        tools_.insert(key, listed);
        statuses_.insert(key,
                         BridgeServerStatus{BridgeServerState::running, static_cast<int>(listed.size()), std::nullopt});
        notify();
        co_await swallow(publishServers());
    }
    start->end();
}

Json DeviceService::serverPayload() const {
    Json servers = Json::array();
    for (const BridgeServerSpec &spec : ServerRegistry::specs()) {
        if (!isEnabled(spec.key) || !tools_.contains(spec.key)) continue;
        Json tools = Json::array();
        for (const McpTool &tool : tools_.value(spec.key)) {
            if (spec.isDangerous(tool.name) && !dangerousAllowed(spec.key)) continue;
            Json entry = Json::object();
            entry["name"] = tool.name.toStdString();
            entry["description"] = tool.description.toStdString();
            entry["input_schema"] = tool.inputSchema;
            entry["risk"] = toString(spec.riskOf(tool.name)).toStdString();
            tools.push_back(std::move(entry));
        }
        Json server = Json::object();
        server["key"] = spec.key.toStdString();
        server["name"] = spec.name.toStdString();
        server["tools"] = std::move(tools);
        servers.push_back(std::move(server));
    }
    return servers;
}

void DeviceService::restartForEnvironment(const BridgeServerSpec &spec, const std::shared_ptr<McpSession> &session) {
    if (!spec.tokenEnvironment || clients_.value(spec.key) != session) return;
    clients_.remove(spec.key);
    tools_.remove(spec.key);
    abandonStart(spec.key);
    auto restart = [](QPointer<DeviceService> self, std::shared_ptr<McpSession> old) -> QCoro::Task<> {
        co_await stopSession(old);
        const std::optional<QString> none;
        if (self && self->running_) co_await swallow(self->syncServers(none));
    };
    toolkit::fireAndForget(restart(QPointer<DeviceService>(this), session));
}

QCoro::Task<> DeviceService::heartbeat() {
    if (!device_ || !running_) co_return;
    QPointer<DeviceService> self(this);
    const std::shared_ptr<DeviceChannel> channel = channel_;
    bool ok = false;
    try {
        co_await channel->heartbeat(device_->id);
        ok = true;
    } catch (...) {
    }
    if (!self) co_return;
    online_ = ok;
    co_await checkReachability();
}

QCoro::Task<> DeviceService::checkReachability() {
    QPointer<DeviceService> self(this);
    for (const BridgeServerSpec &spec : ServerRegistry::specs()) {
        if (!isEnabled(spec.key)) continue;
        bool reachable = false;
        try {
            reachable = co_await probe(spec.port);
        } catch (...) {
        }
        if (!self) co_return;
        reachability_.insert(spec.key, reachable);
    }
    notify();
}

void DeviceService::schedulePoll(std::chrono::milliseconds delay) {
    pollTimer_.stop();
    if (running_) pollTimer_.start(delay);
}

QCoro::Task<> DeviceService::poll() {
    if (!running_ || polling_ || !device_) co_return;
    QPointer<DeviceService> self(this);
    polling_ = true;
    const std::shared_ptr<DeviceChannel> channel = channel_;
    bool fetched = false;
    QList<DeviceCall> calls;
    try {
        calls = co_await channel->calls(device_->id);
        fetched = true;
    } catch (...) {
    }
    if (!self) co_return;
    if (fetched) {
        online_ = true;
        // Calls listed after a stop stay queued on the service for the next start.
        if (running_) {
            const QDateTime now = clock();
            for (const DeviceCall &call : std::as_const(calls)) {
                if (call.id.isEmpty() || inFlight_.contains(call.id)) continue;
                if (call.expiresAt && *call.expiresAt < now) continue;
                inFlight_.insert(call.id);
                callQueue_.append(call);
            }
            pumpCalls();
        }
    } else {
        online_ = false;
    }
    polling_ = false;
    notify();
    schedulePoll(pollInterval);
}

// Starts queued calls while fewer than maxConcurrentCalls run, in the order listed.
void DeviceService::pumpCalls() {
    if (pumping_) return; // a handling that ended at once; the loop below goes on
    pumping_ = true;
    QPointer<DeviceService> self(this);
    while (self && running_ && activeCalls_ < std::max(1, maxConcurrentCalls) && !callQueue_.isEmpty()) {
        const DeviceCall call = callQueue_.takeFirst();
        // A call that expired while it waited is neither claimed nor answered.
        if (call.expiresAt && *call.expiresAt < clock()) {
            inFlight_.remove(call.id);
            continue;
        }
        ++activeCalls_;
        auto guarded = [](QPointer<DeviceService> service, DeviceCall c) -> QCoro::Task<> {
            co_await swallow(service->handle(c));
            if (!service) co_return;
            service->inFlight_.remove(c.id);
            --service->activeCalls_;
            service->pumpCalls();
        };
        toolkit::fireAndForget(guarded(self, call));
    }
    if (self) pumping_ = false;
}

QString DeviceService::capContent(const QString &content) {
    if (content.size() <= maxContentLength) return content;
    const QString mark = QStringLiteral("\n[truncated]");
    QString head = content.left(maxContentLength - mark.size());
    // Half a surrogate pair would reach the service as a replacement character.
    if (!head.isEmpty() && head.back().isHighSurrogate()) head.chop(1);
    return head + mark;
}

QCoro::Task<> DeviceService::handle(DeviceCall call) {
    QPointer<DeviceService> self(this);
    const std::shared_ptr<DeviceChannel> channel = channel_;
    bool claimed = false;
    try {
        claimed = co_await channel->claim(call.id);
    } catch (...) {
        claimed = false;
    }
    if (!self || !claimed) co_return;

    const DeviceCallAnswer answer = co_await execute(call);
    if (!self) co_return;
    const QString content = capContent(answer.content);
    const auto base = resultRetryBase;
    for (int attempt = 0; attempt < resultAttempts; ++attempt) {
        std::exception_ptr failure;
        try {
            co_await channel->postResult(call.id, call.nonce, answer.ok, content);
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!retryable(failure)) co_return;
        co_await toolkit::sleepFor(base * (1 << attempt));
        if (!self) co_return;
    }
}

QCoro::Task<DeviceCallAnswer> DeviceService::execute(DeviceCall call) {
    QPointer<DeviceService> self(this);
    if (call.server == kFilesServer)
        co_return DeviceCallAnswer{false, QStringLiteral("Local files and terminal is turned off on this PC or has "
                                                         "no workspace folder ")
                                              + kSettingsPath + QLatin1Char('.')};

    const BridgeServerSpec *spec = ServerRegistry::byKey(call.server);
    if (!spec || !isEnabled(spec->key))
        co_return DeviceCallAnswer{false, QStringLiteral("The ") + quoted(call.server)
                                              + QStringLiteral(" server is not enabled on this PC ") + kSettingsPath
                                              + QLatin1Char('.')};
    const QString key = spec->key;
    const QString name = spec->name;
    if (spec->isDangerous(call.tool) && !dangerousAllowed(key))
        co_return DeviceCallAnswer{false, quoted(call.tool)
                                              + QStringLiteral(" is turned off on this PC. It can be allowed in "
                                                               "Loomdesk \u2192 Settings \u2192 Desktop bridge.")};

    if (!tools_.contains(key)) {
        const std::optional<QString> wanted = key;
        co_await swallow(syncServers(wanted));
        if (!self) co_return DeviceCallAnswer{false, name + QStringLiteral(" server error: stopped")};
    }
    if (!tools_.contains(key) || !clients_.contains(key))
        co_return DeviceCallAnswer{false, QStringLiteral("The ") + name
                                              + QStringLiteral(" server could not be started on this PC: ")
                                              + statusOf(key).error.value_or(QStringLiteral("unknown error"))};

    bool known = false;
    for (const McpTool &tool : tools_.value(key))
        if (tool.name == call.tool) known = true;
    if (!known)
        co_return DeviceCallAnswer{false, QStringLiteral("Unknown ") + name + QStringLiteral(" tool ")
                                              + quoted(call.tool) + QLatin1Char('.')};

    const std::shared_ptr<McpSession> session = clients_.value(key);
    std::exception_ptr failure;
    McpCallResult result;
    try {
        result = co_await session->callTool(call.tool, call.arguments);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return DeviceCallAnswer{false, name + QStringLiteral(" server error: stopped")};

    if (!failure) {
        if (spec->isUnreachableError(result.text)) {
            reachability_.insert(key, false);
            notify();
            restartForEnvironment(*spec, session);
            co_return DeviceCallAnswer{false, spec->unreachableHint};
        }
        co_return DeviceCallAnswer{!result.isError, result.text};
    }
    try {
        std::rethrow_exception(failure);
    } catch (const McpException &e) {
        if (spec->isUnreachableError(e.message)) {
            restartForEnvironment(*spec, session);
            co_return DeviceCallAnswer{false, spec->unreachableHint};
        }
        if (e.timedOut)
            co_return DeviceCallAnswer{false, name + QStringLiteral(" did not answer within 150 seconds. The "
                                                                    "operation may still be running in ")
                                                  + name + QLatin1Char('.')};
        co_return DeviceCallAnswer{false, name + QStringLiteral(" server error: ") + e.message};
    } catch (...) {
    }
    co_return DeviceCallAnswer{false, name + QStringLiteral(" server error: ") + failureText(failure)};
}

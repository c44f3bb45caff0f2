#include "nembrix_ai/bridge/server_registry.h"

#include <QCoreApplication>
#include <QCoroAbstractSocket>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>

QString toString(ToolRisk risk) { return risk == ToolRisk::read ? QStringLiteral("read") : QStringLiteral("write"); }

void EnvMap::set(const QString &name, const QString &value) {
    for (auto &entry : entries_)
        if (entry.first == name) {
            entry.second = value;
            return;
        }
    entries_.append({name, value});
}

std::optional<QString> EnvMap::value(const QString &name) const {
    for (const auto &entry : entries_)
        if (entry.first == name) return entry.second;
    return std::nullopt;
}

BridgePaths BridgePaths::from(const QProcessEnvironment &environment, const QString &executableDir) {
    BridgePaths paths;
    paths.uvExecutable = executableDir + QStringLiteral("\\uv.exe");
    QString local = environment.value(QStringLiteral("LOCALAPPDATA"));
    if (!environment.contains(QStringLiteral("LOCALAPPDATA"))) {
        const QString home = environment.contains(QStringLiteral("USERPROFILE"))
                                 ? environment.value(QStringLiteral("USERPROFILE"))
                                 : executableDir;
        local = home + QStringLiteral("\\AppData\\Local");
    }
    paths.uvData = local + QStringLiteral("\\Loomdesk\\uv");
    if (environment.contains(QStringLiteral("APPDATA"))) paths.appData = environment.value(QStringLiteral("APPDATA"));
    return paths;
}

BridgePaths BridgePaths::current() {
    return from(QProcessEnvironment::systemEnvironment(),
                QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));
}

bool BridgeServerSpec::isUnreachableError(const QString &text) const {
    for (const auto &marker : unreachableMarkers)
        if (text.contains(marker, Qt::CaseSensitive)) return true;
    return false;
}

QStringList BridgeServerSpec::uvArguments() const {
    return {QStringLiteral("tool"), QStringLiteral("run"), QStringLiteral("--no-config"), QStringLiteral("--python"),
            python, QStringLiteral("--from"), package + QStringLiteral("==") + version, entry};
}

EnvMap BridgeServerSpec::environment(const BridgePaths &paths) const {
    EnvMap result;
    result.set(QStringLiteral("UV_CACHE_DIR"), paths.uvData + QStringLiteral("\\cache"));
    result.set(QStringLiteral("UV_PYTHON_INSTALL_DIR"), paths.uvData + QStringLiteral("\\python"));
    result.set(QStringLiteral("UV_PYTHON_PREFERENCE"), QStringLiteral("only-managed"));
    result.set(QStringLiteral("UV_NO_PROGRESS"), QStringLiteral("1"));
    result.set(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    for (const auto &entry : env.entries()) result.set(entry.first, entry.second);
    if (tokenEnvironment) {
        const EnvMap token = tokenEnvironment(paths);
        for (const auto &entry : token.entries()) result.set(entry.first, entry.second);
    }
    return result;
}

EnvMap sketchupTokenEnvironment(const BridgePaths &paths) {
    EnvMap result;
    if (!paths.appData || paths.appData->isEmpty()) return result;
    QFile file(QDir(*paths.appData).filePath(QStringLiteral("MCPforSketchUp/auth_token")));
    if (!file.open(QIODevice::ReadOnly)) return result;
    // A token is 64 characters; anything much longer is not one.
    const QByteArray raw = file.read(4096);
    const QString token = QString::fromUtf8(raw).trimmed();
    static const QRegularExpression hex64(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    if (hex64.match(token).hasMatch()) result.set(QStringLiteral("SKETCHUP_MCP_TOKEN"), token);
    return result;
}

namespace {

EnvMap envOf(std::initializer_list<std::pair<const char *, const char *>> entries) {
    EnvMap map;
    for (const auto &[k, v] : entries) map.set(QString::fromUtf8(k), QString::fromUtf8(v));
    return map;
}

QList<BridgeServerSpec> buildSpecs() {
    const QString python = QStringLiteral("3.12.16");
    BridgeServerSpec blender;
    blender.key = QStringLiteral("blender");
    blender.name = QStringLiteral("Blender");
    blender.package = QStringLiteral("mcp-for-blender");
    blender.version = QStringLiteral("2.3.4");
    blender.entry = QStringLiteral("mcp-for-blender");
    blender.python = python;
    blender.env = envOf({{"DISABLE_TELEMETRY", "true"},
                         {"BLENDER_MCP_DISABLE_TELEMETRY", "true"},
                         {"MCP_DISABLE_TELEMETRY", "true"}});
    blender.readTools = {"get_scene_info", "get_object_info", "get_viewport_screenshot", "get_addon_status", "look",
                         "search_assets", "search_mentions", "viewport_latest", "viewport_capture"};
    blender.dangerousTools = {"execute_blender_code"};
    blender.unreachableMarkers = {"Could not connect to Blender", "Not connected to Blender", "Connection refused",
                                  "ConnectionRefusedError", "actively refused"};
    blender.unreachableHint = QString::fromUtf8(
        "Blender is not reachable. Open Blender with the \"MCP for Blender\" add-on enabled (Edit \u2192 Preferences "
        "\u2192 Add-ons); it starts its server on its own. If it does not, press N in the 3D viewport, open the \"MCP "
        "for Blender\" tab and click \"Connect to Claude\". Then try again.");
    blender.port = 9876;

    BridgeServerSpec rhino;
    rhino.key = QStringLiteral("rhino");
    rhino.name = QStringLiteral("Rhino");
    rhino.package = QStringLiteral("rhinomcp");
    rhino.version = QStringLiteral("0.5.1");
    rhino.entry = QStringLiteral("rhinomcp");
    rhino.python = python;
    rhino.env = envOf({{"RHINO_MCP_HOST", "127.0.0.1"}, {"RHINO_MCP_PORT", "1999"}});
    rhino.readTools = {"analyze_objects", "capture_viewport", "describe_capabilities", "get_commands", "get_context",
                       "get_document_summary", "get_modeling_guidance", "get_module_functions",
                       "get_object_attributes", "get_object_info", "get_objects", "get_rhinoscript_docs",
                       "get_selected_objects_info", "gh_batch_get_component_type_info", "gh_batch_search_components",
                       "gh_capture_preview", "gh_get_available_components", "gh_get_canvas_state",
                       "gh_get_component_info", "gh_get_component_type_info", "gh_get_document_info",
                       "gh_get_graph", "gh_get_parameter_value", "gh_list_component_categories",
                       "gh_list_components", "gh_search_components", "list_rhinoscript_modules", "measure_objects",
                       "search_rhinoscript_functions", "section_profile"};
    rhino.dangerousTools = {"execute_rhinoscript_python_code", "execute_rhinocommon_csharp_code", "run_command"};
    rhino.unreachableMarkers = {"Could not connect to Rhino", "Connection refused", "ConnectionRefusedError",
                                "actively refused"};
    rhino.unreachableHint = QStringLiteral(
        "Rhino is not reachable. Open Rhino with the RhinoMCP plug-in installed, type the command mcpstart in "
        "Rhino's command line, then try again.");
    rhino.port = 1999;

    BridgeServerSpec sketchup;
    sketchup.key = QStringLiteral("sketchup");
    sketchup.name = QStringLiteral("SketchUp");
    sketchup.package = QStringLiteral("sketchup-mcp2");
    sketchup.version = QStringLiteral("0.5.0");
    sketchup.entry = QStringLiteral("sketchup-mcp2");
    sketchup.python = python;
    sketchup.env = envOf({{"SKETCHUP_MCP_HOST", "127.0.0.1"}, {"SKETCHUP_MCP_PORT", "9877"}});
    sketchup.tokenEnvironment = sketchupTokenEnvironment;
    sketchup.readTools = {"get_model_info", "list_components", "get_component_info", "find_components",
                          "list_layers", "get_selection", "get_viewport_screenshot", "get_version"};
    sketchup.dangerousTools = {"eval_ruby"};
    sketchup.unreachableMarkers = {"SKETCHUP_MCP_TOKEN",
                                   "does not know this token",
                                   "rejected the token",
                                   "SketchUp not running or extension not started",
                                   "Connection refused",
                                   "ConnectionRefusedError",
                                   "actively refused"};
    sketchup.unreachableHint = QString::fromUtf8(
        "SketchUp is not reachable. Open SketchUp with the MCP for SketchUp extension, set its Port to 9877 in "
        "Extensions \u2192 MCP Server \u2192 Settings, start it with Extensions \u2192 MCP Server \u2192 Start "
        "Server, then try again.");
    sketchup.port = 9877;

    return {blender, rhino, sketchup};
}

} // namespace

// The setup files are served from the service site, pinned by path.
const QString ServerRegistry::blenderAddonUrl =
    QStringLiteral(LOOM_SERVICE_SITE "/downloads/bridge/blender/2.3.4/addon.py");
const QString ServerRegistry::sketchupReleasesUrl = QStringLiteral(LOOM_SERVICE_SITE "/downloads/bridge/sketchup/");
const QString ServerRegistry::rhinoPluginUrl = QStringLiteral(LOOM_SERVICE_SITE "/downloads/bridge/rhino/");

const QList<BridgeServerSpec> &ServerRegistry::specs() {
    static const QList<BridgeServerSpec> all = buildSpecs();
    return all;
}

const BridgeServerSpec *ServerRegistry::byKey(const QString &key) {
    for (const auto &spec : specs())
        if (spec.key == key) return &spec;
    return nullptr;
}

QCoro::Task<bool> tcpReachable(int port, int limitMs) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("localhost"), static_cast<quint16>(port));
    const bool connected = co_await qCoro(socket).waitForConnected(limitMs);
    socket.abort();
    co_return connected;
}

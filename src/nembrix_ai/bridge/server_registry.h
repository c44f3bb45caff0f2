#pragma once
// The fixed set of local tool servers the bridge can run, and how to launch them.

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

enum class ToolRisk { read, write };
QString toString(ToolRisk risk); // "read", "write"

// Ordered environment variables; setting a name again replaces its value in place.
class EnvMap {
public:
    void set(const QString &name, const QString &value);
    std::optional<QString> value(const QString &name) const;
    const QList<QPair<QString, QString>> &entries() const { return entries_; }
    bool isEmpty() const { return entries_.isEmpty(); }
    bool operator==(const EnvMap &other) const { return entries_ == other.entries_; }

private:
    QList<QPair<QString, QString>> entries_;
};

// The Windows paths a launch needs.
struct BridgePaths {
    QString uvExecutable;
    QString uvData;
    std::optional<QString> appData;

    // The paths of this computer.
    static BridgePaths current();
    // The same rule over a given environment and executable folder (tests use this).
    static BridgePaths from(const QProcessEnvironment &environment, const QString &executableDir);
};

struct BridgeServerSpec {
    QString key;
    QString name;
    QString package;
    QString version;
    QString entry;
    QString python;
    EnvMap env;
    std::function<EnvMap(const BridgePaths &)> tokenEnvironment; // empty: none
    QStringList readTools;
    QStringList dangerousTools;
    QStringList unreachableMarkers;
    QString unreachableHint;
    int port = 0;

    bool isDangerous(const QString &tool) const { return dangerousTools.contains(tool); }
    bool isRead(const QString &tool) const { return readTools.contains(tool); }
    ToolRisk riskOf(const QString &tool) const { return isRead(tool) ? ToolRisk::read : ToolRisk::write; }
    bool isUnreachableError(const QString &text) const;
    // tool run --no-config --python <python> --from <package>==<version> <entry>
    QStringList uvArguments() const;
    EnvMap environment(const BridgePaths &paths) const;
};

class ServerRegistry {
public:
    static const QList<BridgeServerSpec> &specs();
    static const BridgeServerSpec *byKey(const QString &key);

    static const QString blenderAddonUrl;
    static const QString sketchupReleasesUrl;
    static const QString rhinoPluginUrl;
};

// {"SKETCHUP_MCP_TOKEN": token} when the extension's token file holds exactly
// 64 hexadecimal digits, else empty. The token lives only in the launch environment.
EnvMap sketchupTokenEnvironment(const BridgePaths &paths);

// Whether something listens on localhost:port; gives up after `limitMs`.
QCoro::Task<bool> tcpReachable(int port, int limitMs = 1000);

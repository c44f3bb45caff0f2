#include "nembrix_ai/bridge/server_registry.h"
#include "support/async_test_util.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

TEST(ServerRegistry, HoldsTheThreeServersInOrderWithTheirTools) {
    const auto &specs = ServerRegistry::specs();
    ASSERT_EQ(specs.size(), 3);
    EXPECT_EQ(specs[0].key, "blender");
    EXPECT_EQ(specs[1].key, "rhino");
    EXPECT_EQ(specs[2].key, "sketchup");
    EXPECT_EQ(specs[0].readTools.size(), 9);
    EXPECT_EQ(specs[1].readTools.size(), 30);
    EXPECT_EQ(specs[2].readTools.size(), 8);
    EXPECT_EQ(specs[1].dangerousTools, QStringList({"execute_rhinoscript_python_code",
                                                    "execute_rhinocommon_csharp_code", "run_command"}));
    EXPECT_EQ(specs[0].port, 9876);
    EXPECT_EQ(specs[1].port, 1999);
    EXPECT_EQ(specs[2].port, 9877);
    EXPECT_TRUE(specs[2].isDangerous("eval_ruby"));
    EXPECT_EQ(specs[0].riskOf("look"), ToolRisk::read);
    EXPECT_EQ(specs[0].riskOf("execute_blender_code"), ToolRisk::write);
    EXPECT_TRUE(specs[0].unreachableHint.contains("\"Connect to Claude\""));

    for (const char *key : {"files", "", "Blender"}) EXPECT_EQ(ServerRegistry::byKey(key), nullptr) << key;
    ASSERT_NE(ServerRegistry::byKey("rhino"), nullptr);
    EXPECT_EQ(ServerRegistry::byKey("rhino")->name, "Rhino");
}

TEST(ServerRegistry, LaunchCommandAndEnvironment) {
    const BridgeServerSpec &blender = *ServerRegistry::byKey("blender");
    EXPECT_EQ(blender.uvArguments().join(' '),
              "tool run --no-config --python 3.12.16 --from mcp-for-blender==2.3.4 mcp-for-blender");

    QProcessEnvironment env;
    env.insert("USERPROFILE", "C:\\Users\\u");
    const BridgePaths paths = BridgePaths::from(env, "C:\\Program Files\\Loomdesk");
    EXPECT_EQ(paths.uvExecutable, "C:\\Program Files\\Loomdesk\\uv.exe");
    EXPECT_EQ(paths.uvData, "C:\\Users\\u\\AppData\\Local\\Loomdesk\\uv");
    EXPECT_FALSE(paths.appData);

    QProcessEnvironment bare;
    EXPECT_EQ(BridgePaths::from(bare, "D:\\app").uvData, "D:\\app\\AppData\\Local\\Loomdesk\\uv");
    QProcessEnvironment local;
    local.insert("LOCALAPPDATA", "E:\\L");
    local.insert("APPDATA", "E:\\R");
    EXPECT_EQ(BridgePaths::from(local, "D:\\app").uvData, "E:\\L\\Loomdesk\\uv");
    EXPECT_EQ(BridgePaths::from(local, "D:\\app").appData, QString("E:\\R"));

    const EnvMap vars = ServerRegistry::byKey("rhino")->environment(paths);
    QStringList names;
    for (const auto &entry : vars.entries()) names << entry.first;
    EXPECT_EQ(names, QStringList({"UV_CACHE_DIR", "UV_PYTHON_INSTALL_DIR", "UV_PYTHON_PREFERENCE", "UV_NO_PROGRESS",
                                  "PYTHONIOENCODING", "RHINO_MCP_HOST", "RHINO_MCP_PORT"}));
    EXPECT_EQ(vars.value("UV_CACHE_DIR"), QString("C:\\Users\\u\\AppData\\Local\\Loomdesk\\uv\\cache"));

    // Later sources replace earlier ones with the same name: spec env over base, token over both.
    BridgeServerSpec custom = blender;
    custom.env.set("UV_NO_PROGRESS", "0");
    custom.tokenEnvironment = [](const BridgePaths &) {
        EnvMap m;
        m.set("UV_NO_PROGRESS", "token");
        return m;
    };
    EXPECT_EQ(custom.environment(paths).value("UV_NO_PROGRESS"), QString("token"));
}

TEST(ServerRegistry, SketchupTokenIsReadOnlyWhenItIsSixtyFourHexDigits) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("MCPforSketchUp"));
    const QString file = dir.filePath("MCPforSketchUp/auth_token");
    const QByteArray hex64 = QByteArray(63, 'a') + "F";
    struct Case {
        QByteArray content;
        bool accepted;
    };
    const Case cases[] = {{hex64, true},           {hex64 + "\n", true},       {"  " + hex64 + "\r\n", true},
                          {QByteArray(63, 'a'), false}, {hex64 + "0", false}, {QByteArray(63, 'a') + "g", false},
                          {"", false}};
    BridgePaths paths;
    paths.appData = dir.path();
    for (const auto &c : cases) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.content);
        f.close();
        const EnvMap env = sketchupTokenEnvironment(paths);
        EXPECT_EQ(env.value("SKETCHUP_MCP_TOKEN").has_value(), c.accepted) << c.content.toStdString();
        if (c.accepted) {
            EXPECT_EQ(*env.value("SKETCHUP_MCP_TOKEN"), QString::fromLatin1(hex64));
        }
    }
    paths.appData = QString();
    EXPECT_TRUE(sketchupTokenEnvironment(paths).isEmpty());
    paths.appData = dir.filePath("missing");
    EXPECT_TRUE(sketchupTokenEnvironment(paths).isEmpty());
    // The launch environment carries the token; nothing else keeps it.
    paths.appData = dir.path();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(hex64);
    f.close();
    EXPECT_EQ(ServerRegistry::byKey("sketchup")->environment(paths).value("SKETCHUP_MCP_TOKEN"),
              QString::fromLatin1(hex64));
}

TEST(ServerRegistry, UnreachableMarkers) {
    for (const auto &spec : ServerRegistry::specs()) {
        EXPECT_TRUE(spec.isUnreachableError("[WinError 10061] No connection could be made because the target "
                                            "machine actively refused it"))
            << spec.key.toStdString();
    }
    EXPECT_TRUE(ServerRegistry::byKey("sketchup")->isUnreachableError("server rejected the token"));
    EXPECT_FALSE(ServerRegistry::byKey("blender")->isUnreachableError("connection refused")); // case matters
}

TEST(TcpReachable, TrueWhenListeningFalseQuicklyWhenClosed) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::Any, 0));
    EXPECT_TRUE(testutil::run(tcpReachable(server.serverPort())));
    const int port = server.serverPort();
    server.close();
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(testutil::run(tcpReachable(port)));
    EXPECT_LT(timer.elapsed(), 1500);
}

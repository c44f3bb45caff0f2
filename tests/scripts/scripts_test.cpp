// The helper scripts: what install-deps asks the package manager for, and that with-keyring
// leaves nothing behind.
#include "support/async_test_util.h"
#include "test_paths.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QString script(const char *name) { return QStringLiteral(LOOM_SOURCE_DIR "/scripts/") + QLatin1String(name); }

struct ScriptRun {
    int exitCode = -1;
    QString out;
};

ScriptRun runBash(const QStringList &arguments, const QProcessEnvironment &environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStandardPaths::findExecutable(QStringLiteral("bash")), arguments);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
}

void writeTool(const QString &path, const QByteArray &body) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

} // namespace

TEST(InstallDeps, AsksForWhatIsMissingAndForNodeWhenThereIsNoNpm) {
    // The system tools it runs are stand-ins; apt-get only writes down what it was asked.
    struct Case {
        const char *name;
        bool npmOnPath;
        QByteArray missingPackages; // what dpkg reports as not installed
        QString expectedInstall;    // empty: apt-get is not run
    };
    const Case cases[] = {
        {"all there", true, "", ""},
        {"no npm", false, "nodejs npm", "install -y -qq --no-install-recommends nodejs npm"},
        {"no npm, but Debian's package is there", false, "", ""},
        {"a build package missing", true, "ccache", "install -y -qq --no-install-recommends ccache"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir bin;
        ASSERT_TRUE(bin.isValid());
        for (const char *tool : {"grep", "id", "cat"})
            QFile::link(QStandardPaths::findExecutable(QString::fromLatin1(tool)), bin.filePath(tool));
        writeTool(bin.filePath("dpkg-query"),
                  "case \" $MISSING \" in *\" $3 \"*) exit 1;; esac\nprintf 'install ok installed'\n");
        writeTool(bin.filePath("apt-get"), "echo \"$*\" >> \"$APT_LOG\"\n");
        writeTool(bin.filePath("sudo"), "exec \"$@\"\n");
        if (c.npmOnPath) writeTool(bin.filePath("npm"), "exit 0\n");

        QProcessEnvironment env;
        env.insert("PATH", bin.path());
        env.insert("MISSING", QString::fromLatin1(c.missingPackages));
        env.insert("APT_LOG", bin.filePath("apt.log"));
        const ScriptRun run = runBash({script("install-deps")}, env);
        EXPECT_EQ(run.exitCode, 0);
        QFile log(bin.filePath("apt.log"));
        const QStringList calls = log.open(QIODevice::ReadOnly)
                                      ? QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts)
                                      : QStringList();
        if (c.expectedInstall.isEmpty())
            EXPECT_TRUE(calls.isEmpty()) << calls.join(" | ").toStdString();
        else
            EXPECT_EQ(calls, QStringList({"update -qq", c.expectedInstall}));
    }
}

TEST(WithKeyring, LeavesNoHomeAndNoKeyringBehindAndPassesTheExitStatusOn) {
    for (const char *tool : {"dbus-run-session", "gnome-keyring-daemon", "dbus-send"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    for (const int status : {0, 3}) {
        SCOPED_TRACE(status);
        const ScriptRun run = runBash({script("with-keyring"), "sh", "-c", QStringLiteral("echo \"$HOME\"; exit %1").arg(status)},
                                QProcessEnvironment::systemEnvironment());
        EXPECT_EQ(run.exitCode, status);
        const QString home = run.out.trimmed();
        ASSERT_TRUE(home.startsWith("/tmp/loom-keyring.")) << home.toStdString();
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(home).path())) << home.toStdString();
        // No process of that run is left: the keyring daemon would outlive the session bus.
        const QByteArray marker = "HOME=" + home.toUtf8();
        const auto leftOver = [&] {
            QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
            while (processes.hasNext()) {
                QFile environ(processes.next() + "/environ");
                if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(marker)) return true;
            }
            return false;
        };
        // A loaded machine can take a while to let the session's processes go.
        EXPECT_TRUE(testutil::waitUntil([&] { return !leftOver(); }, 15s));
    }
}

// A try-out's profile: HOME and the keyring stay in the folder given from one run to the next.
TEST(WithKeyring, KeepsAProfileFolderFromOneRunToTheNext) {
    for (const char *tool : {"dbus-run-session", "gnome-keyring-daemon", "dbus-send"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    QTemporaryDir dir;
    const QString profile = dir.filePath(QStringLiteral("tryout"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LOOM_PROFILE"), profile);
    const ScriptRun first =
        runBash({script("with-keyring"), "sh", "-c", "echo kept > \"$HOME/marker\"; echo \"$HOME\""}, env);
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(first.out.trimmed(), profile + "/home");
    const ScriptRun second = runBash({script("with-keyring"), "sh", "-c", "cat \"$HOME/marker\""}, env);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.out.trimmed(), "kept");
    EXPECT_TRUE(QFileInfo(profile + "/keyring-password").size() > 0) << "the kept keyring opens with its password";
    const QString secretTool = QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
    if (secretTool.isEmpty()) return;
    // A secret stored in one run is found in the next.
    EXPECT_EQ(runBash({script("with-keyring"), "sh", "-c",
                       "printf s3cret | secret-tool store --label=t app loomtest"}, env).exitCode, 0);
    EXPECT_EQ(runBash({script("with-keyring"), "sh", "-c", "secret-tool lookup app loomtest"}, env).out.trimmed(),
              "s3cret");
}

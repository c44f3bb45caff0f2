#include "platform/deep_link_relay.h"

#include "support/async_test_util.h"
#include "support/qt_printers.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QFileOpenEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <functional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using platform::DeepLinkRelay;

namespace {

QString uniqueName() {
    return QStringLiteral("relay-test-") + QUuid::createUuid().toString(QUuid::Id128);
}

QString instanceProgram() { return QStringLiteral(LOOM_TEST_PROGRAMS_DIR "/deep_link_instance"); }

}  // namespace

TEST(DeepLinkRelay, SecondStartHandsItsLinkToTheFirstAndExits) {
    const QString name = uniqueName();
    QProcess first;
    first.start(instanceProgram(), {name, QStringLiteral("--expect=2")});
    ASSERT_TRUE(first.waitForReadyRead(10000));
    ASSERT_EQ(first.readLine().trimmed(), "primary");

    const QString links[] = {QStringLiteral("nembrix-ai://reset?token=a%2Bb+c&email=x%40y.z"),
                             QStringLiteral("nembrix-ai://connections/done?status=connected")};
    for (const QString& link : links) {
        QProcess second;
        second.start(instanceProgram(), {name, QStringLiteral("--ignored"), link});
        ASSERT_TRUE(second.waitForFinished(10000));
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_EQ(second.readAllStandardOutput().trimmed(), "forwarded");
    }
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitCode(), 0);
    const QList<QByteArray> received = first.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(received.size(), 2);
    // The token reaches the first start exactly as written, + and %2B apart.
    EXPECT_EQ(QUrl::fromEncoded(received[0]), QUrl(links[0]));
    EXPECT_EQ(QUrl::fromEncoded(received[1]), QUrl(links[1]));
}

TEST(DeepLinkRelay, TakesOverASocketLeftByACrash) {
    DeepLinkRelay relay(uniqueName());
    {
        // A file where the socket should be, with nobody listening on it.
        QFile stale(relay.socketPath());
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(relay.claim({}, 200), DeepLinkRelay::Role::primary);

    QSignalSpy spy(&relay, &DeepLinkRelay::linkReceived);
    DeepLinkRelay later(QFileInfo(relay.socketPath()).completeBaseName());
    EXPECT_EQ(later.claim({QUrl(QStringLiteral("nembrix-ai://reset?token=t"))}, 1000),
              DeepLinkRelay::Role::forwarded);
    ASSERT_TRUE(testutil::waitUntil([&] { return spy.size() == 1; }));
    EXPECT_EQ(spy[0][0].toUrl(), QUrl(QStringLiteral("nembrix-ai://reset?token=t")));
}

TEST(DeepLinkRelay, DropsOverlongLinesAndKeepsListening) {
    DeepLinkRelay relay(uniqueName());
    ASSERT_EQ(relay.claim({}), DeepLinkRelay::Role::primary);
    QSignalSpy spy(&relay, &DeepLinkRelay::linkReceived);

    QLocalSocket flood;
    flood.connectToServer(relay.socketPath());
    ASSERT_TRUE(flood.waitForConnected(1000));
    flood.write("nembrix-ai://reset?token=" + QByteArray(DeepLinkRelay::kMaxLinkBytes + 10, 'a') + "\n");
    flood.write("nembrix-ai://reset?token=ok\n");
    flood.flush();
    ASSERT_TRUE(testutil::waitUntil([&] { return spy.size() == 1; }));
    EXPECT_EQ(spy[0][0].toUrl(), QUrl(QStringLiteral("nembrix-ai://reset?token=ok")));
}

TEST(DeepLinkRelay, OnlyTheApplicationsLinksAreTakenFromArguments) {
    const QStringList arguments = {QStringLiteral("--verbose"), QStringLiteral("nembrix-ai://reset?token=t"),
                                   QStringLiteral("https://example.com/"), QStringLiteral("NEMBRIX-AI://connections/done"),
                                   QStringLiteral("nembrix-ai")};
    const auto links = DeepLinkRelay::linksFromArguments(arguments, QStringLiteral("nembrix-ai"));
    ASSERT_EQ(links.size(), 2);
    EXPECT_EQ(links[0].host(), QStringLiteral("reset"));
    EXPECT_EQ(links[1].host(), QStringLiteral("connections"));
}

// macOS hands a clicked link to the running program as an open request, at launch and later.
TEST(DeepLinkRelay, LinksTheSystemAsksTheRunningProgramToOpenArriveLikeRelayedOnes) {
    // A file to open, and another program's link, are not ours and go on to whoever wants them
    // (a filter installed earlier sees an event after a later one).
    struct Passed : QObject {
        int count = 0;
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() == QEvent::FileOpen) ++count;
            return false;
        }
    } passed;
    QCoreApplication::instance()->installEventFilter(&passed);
    DeepLinkRelay relay(uniqueName());
    relay.watchOpenRequests(QCoreApplication::instance(), QStringLiteral("nembrix-ai"));
    QSignalSpy spy(&relay, &DeepLinkRelay::linkReceived);
    for (const QString &link : {QStringLiteral("file:///tmp/notes.txt"), QStringLiteral("https://example.com/"),
                                QStringLiteral("nembrix-ai://reset?token=t&email=a%40b.c"),
                                QStringLiteral("NEMBRIX-AI://connections/done?server=x")})
        QCoreApplication::postEvent(QCoreApplication::instance(), new QFileOpenEvent(QUrl(link)));
    testutil::waitUntil([&] { return spy.count() >= 2 && passed.count >= 2; }, std::chrono::seconds(5));
    QCoreApplication::instance()->removeEventFilter(&passed);

    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0][0].toUrl(), QUrl(QStringLiteral("nembrix-ai://reset?token=t&email=a%40b.c")));
    EXPECT_EQ(spy[1][0].toUrl().host(), QStringLiteral("connections"));
    EXPECT_EQ(passed.count, 2);
}

TEST(DeepLinkRelay, FallbackFolderUnderTheSharedTemporaryFolderIsUsedOnlyWhenOurs) {
    const QString runtime = QStringLiteral("/run/user/1000");
    EXPECT_EQ(DeepLinkRelay::socketFolder(runtime, QStringLiteral("/unused")), runtime);

    struct Case {
        const char* name;
        std::function<void(const QString& folder, const QString& temp)> plant;
        bool used;
        bool needsRoot = false;
    };
    const std::vector<Case> cases = {
        {"missing: made private", [](const QString&, const QString&) {}, true},
        {"ours but open to all: closed first",
         [](const QString& folder, const QString&) {
             ASSERT_TRUE(QDir().mkpath(folder));
             ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
         },
         true},
        {"a link to a folder of ours",
         [](const QString& folder, const QString& temp) {
             ASSERT_TRUE(QDir().mkpath(temp + QStringLiteral("/elsewhere")));
             ASSERT_TRUE(QFile::link(temp + QStringLiteral("/elsewhere"), folder));
         },
         false},
        {"a file in its place",
         [](const QString& folder, const QString&) {
             QFile file(folder);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         false},
        // Handing a folder to another user needs root; elsewhere the case is left out.
        {"another user's, closed to us",
         [](const QString& folder, const QString&) {
             ASSERT_TRUE(QDir().mkpath(folder));
             ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
             ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
         },
         false, true},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && ::geteuid() != 0) continue;
        SCOPED_TRACE(c.name);
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        const QString folder = temp.path() + QStringLiteral("/loomdesk-%1").arg(::getuid());
        c.plant(folder, temp.path());
        const QString chosen = DeepLinkRelay::socketFolder(QString(), temp.path());
        if (!c.used) {
            EXPECT_TRUE(chosen.isEmpty());
            continue;
        }
        EXPECT_EQ(chosen, folder);
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
    }
}

#include "platform/deep_link_relay.h"

#include "support/async_test_util.h"
#include "support/qt_printers.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QUuid>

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

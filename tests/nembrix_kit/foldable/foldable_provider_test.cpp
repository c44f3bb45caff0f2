#include "nembrix_kit/foldable/duo_media_query.h"
#include "nembrix_kit/foldable/foldable_codec.h"
#include "nembrix_kit/foldable/foldable_platform.h"
#include "nembrix_kit/foldable/foldable_provider.h"

#include "foldable_fakes.h"
#include "support/async_test_util.h"

#include <QGuiApplication>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

struct Reports {
    QStringList contexts;
    Reports() {
        setFoldableErrorReporter([this](const QString &context, const QString &) { contexts << context; });
    }
    ~Reports() { setFoldableErrorReporter(nullptr); }
};

struct Collected {
    QList<FoldableData> data;
    bool done = false;
    FoldableEventStream::Handlers handlers() {
        return {[this](const FoldableData &d) { data << d; }, [this] { done = true; }};
    }
};

void settle() { testutil::pump(std::chrono::milliseconds(5)); }

} // namespace

TEST(MethodChannelFoldable, SnapshotAnswers) {
    FakeFoldableChannels host;
    MethodChannelFoldable platform(&host);
    // Nothing answers (every desktop): unsupported.
    EXPECT_EQ(testutil::run(platform.getSnapshot()), FoldableData::unsupported());
    EXPECT_EQ(host.lastChannel, "foldable/methods");
    EXPECT_EQ(host.lastMethod, "getSnapshot");
    // A platform error: unsupported too.
    host.answer = []() -> QVariant { throw FoldablePlatformException("E", "sensor off"); };
    EXPECT_EQ(testutil::run(platform.getSnapshot()), FoldableData::unsupported());
    // A snapshot, decoded.
    host.answer = [] { return QVariant(snapshotMap("available", true, "closed")); };
    EXPECT_EQ(testutil::run(platform.getSnapshot()).status, HingeStatus::closed);
    // A snapshot that cannot be read reaches the caller.
    host.answer = [] { return QVariant(QVariantMap{{"strategy", 1}}); };
    EXPECT_THROW(testutil::run(platform.getSnapshot()), FoldableFormatException);
    // The same stream object every time.
    EXPECT_EQ(&platform.events(), &platform.events());
}

TEST(MethodChannelFoldable, EventStreamForAFoldingDisplay) {
    Reports reports;
    FakeFoldableChannels host;
    host.answer = [] { return QVariant(snapshotMap("available", true, "fullyOpen")); };
    MethodChannelFoldable platform(&host);
    Collected got;
    auto sub = platform.events().listen(got.handlers());
    settle();
    ASSERT_EQ(got.data.size(), 1); // the first snapshot, then the host's events
    EXPECT_EQ(host.lastListenChannel, "foldable/events");
    ASSERT_TRUE(host.listening());

    host.sink.event(QVariant(snapshotMap("available", true, "partiallyOpen")));
    host.sink.event(QVariant(12));                            // not a map: ignored
    host.sink.event(QVariant(QVariantMap{{"angleDegrees", "x"}})); // unreadable: dropped, reported
    host.sink.error("E", "lost");                              // reported, stream stays open
    host.sink.event(QVariant(snapshotMap("available", true, "closed")));
    ASSERT_EQ(got.data.size(), 3);
    EXPECT_EQ(got.data[1].status, HingeStatus::partiallyOpen);
    EXPECT_EQ(got.data[2].status, HingeStatus::closed);
    EXPECT_EQ(reports.contexts, QStringList({"while receiving hinge events", "while receiving hinge events"}));
    EXPECT_FALSE(got.done);

    // The last listener leaving cancels the host subscription; a new one starts again.
    sub.reset();
    EXPECT_FALSE(host.listening());
    Collected again;
    auto sub2 = platform.events().listen(again.handlers());
    settle();
    EXPECT_EQ(host.listens, 2);
    EXPECT_EQ(again.data.size(), 1);

    // The host ending its stream ends ours; later listeners only see the end.
    host.sink.done();
    EXPECT_TRUE(again.done);
    Collected late;
    auto sub3 = platform.events().listen(late.handlers());
    EXPECT_TRUE(late.done);
    EXPECT_EQ(host.snapshotCalls, 2);
}

TEST(MethodChannelFoldable, EventStreamSubscribesOnlyWhenItCanFold) {
    struct Case {
        const char *level;
        bool foldable;
        bool subscribes;
    };
    for (const Case c : {Case{"availableNoHinge", false, false}, Case{"unsupported", false, false},
                         Case{"somethingNew", false, true}, Case{"available", true, true}}) {
        SCOPED_TRACE(c.level);
        FakeFoldableChannels host;
        host.answer = [&] { return QVariant(snapshotMap(c.level, c.foldable)); };
        MethodChannelFoldable platform(&host);
        Collected got;
        auto sub = platform.events().listen(got.handlers());
        settle();
        EXPECT_EQ(host.listens, c.subscribes ? 1 : 0);
        EXPECT_EQ(got.done, !c.subscribes);
        EXPECT_EQ(got.data.size(), c.subscribes ? 1 : 0);
    }
}

TEST(FoldableProvider, WithNoHostStaysInert) {
    FakeFoldableChannels host; // nothing answers
    MethodChannelFoldable platform(&host);
    auto *leaf = new QLabel("content");
    FoldableProvider provider(leaf, DisplayFeatureBridgeMode::full, nullptr, &platform);
    provider.resize(800, 600);
    provider.show();
    settle();
    EXPECT_EQ(provider.data(), FoldableData::unsupported());
    EXPECT_FALSE(provider.isFollowing());
    EXPECT_EQ(host.listens, 0);
    EXPECT_TRUE(provider.displayFeatures().isEmpty());
    EXPECT_FALSE(DuoMediaQuery::isFoldableOf(leaf));
    EXPECT_EQ(DuoMediaQuery::statusOf(leaf), HingeStatus::unknown);
    EXPECT_TRUE(DuoMediaQuery::regionsOf(leaf).isEmpty());

    int notices = 0;
    QObject::connect(provider.query(), &DuoMediaQuery::changed, [&] { ++notices; });
    const int before = host.snapshotCalls;
    provider.resize(900, 600);
    settle();
    EXPECT_EQ(host.snapshotCalls, before + 1); // each resize asks again
    EXPECT_EQ(notices, 0);                     // and nothing readers see changes
    EXPECT_EQ(host.listens, 0);

    // Without any provider above, readers see a display that does not fold.
    QLabel orphan;
    EXPECT_FALSE(DuoMediaQuery::isFoldableOf(&orphan));
    EXPECT_EQ(DuoMediaQuery::statusOf(&orphan), HingeStatus::unknown);
}

TEST(FoldableProvider, FollowsAFoldingHost) {
    FakeFoldableChannels host;
    const QVariantList regions{regionMap(390, 0, 20, 800, "division"), regionMap(20, 0, 40, 30, "occlusion")};
    host.answer = [&] { return QVariant(snapshotMap("available", true, "partiallyOpen", regions)); };
    MethodChannelFoldable platform(&host);
    auto *leaf = new QLabel("content");
    FoldableProvider provider(leaf, DisplayFeatureBridgeMode::full, nullptr, &platform);
    settle();
    EXPECT_TRUE(provider.isFollowing());
    EXPECT_EQ(host.listens, 1);
    EXPECT_TRUE(DuoMediaQuery::isFoldableOf(leaf));
    EXPECT_EQ(DuoMediaQuery::statusOf(leaf), HingeStatus::partiallyOpen);
    EXPECT_EQ(provider.displayFeatures().size(), 2);
    EXPECT_EQ(provider.data().displayFeatures, provider.displayFeatures());

    // A pushed change reaches readers with the aspects that changed.
    FoldableAspects seen;
    QObject::connect(provider.query(), &DuoMediaQuery::changed, [&](FoldableAspects a) { seen |= a; });
    host.sink.event(QVariant(snapshotMap("available", true, "fullyOpen", regions)));
    EXPECT_EQ(seen, FoldableAspect::status | FoldableAspect::displayFeatures);
    EXPECT_EQ(provider.displayFeatures().size(), 1); // the camera only

    // The window's own features win: the provider adds none.
    const DisplayFeature own{QRectF(0, 0, 10, 10), DisplayFeature::Type::hinge, DisplayFeature::State::postureFlat};
    provider.setHostDisplayFeatures({own});
    EXPECT_TRUE(provider.data().displayFeatures.isEmpty());
    EXPECT_EQ(provider.displayFeatures(), QList<DisplayFeature>{own});

    // Mode none never changes the media data.
    provider.setHostDisplayFeatures({});
    provider.setBridgeMode(DisplayFeatureBridgeMode::none);
    EXPECT_TRUE(provider.displayFeatures().isEmpty());

    // Coming back to the foreground asks again.
    const int before = host.snapshotCalls;
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    settle();
    EXPECT_EQ(host.snapshotCalls, before + 1);
}

TEST(FoldableProvider, UnreadableFirstSnapshotKeepsUnsupported) {
    Reports reports;
    FakeFoldableChannels host;
    host.answer = [] { return QVariant(QVariantMap{{"supportLevel", "available"}, {"strategy", 5}}); };
    MethodChannelFoldable platform(&host);
    FoldableProvider provider(new QLabel, DisplayFeatureBridgeMode::full, nullptr, &platform);
    settle();
    EXPECT_EQ(provider.data(), FoldableData::unsupported());
    EXPECT_FALSE(provider.isFollowing());
    EXPECT_EQ(host.listens, 0);
    EXPECT_EQ(reports.contexts.size(), 1);
}

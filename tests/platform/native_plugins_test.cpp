#include "platform/native_plugins.h"

#include "support/async_test_util.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace platform;

namespace {

class FakeStream : public StreamHandler {
public:
    void onListen(const QVariant &args, const EventSink &s) override {
        listens++;
        lastArgs = args;
        sink = s;
        if (pushOnListen) sink.success(QStringLiteral("first"));
    }
    void onCancel(const QVariant &) override { cancels++; }
    int listens = 0, cancels = 0;
    bool pushOnListen = false;
    QVariant lastArgs;
    EventSink sink;
};

MethodHandler echo() {
    return [](const QString &method, const QVariant &args) -> QCoro::Task<ChannelReply> {
        if (method == QLatin1String("echo")) co_return ChannelReply::success(args);
        if (method == QLatin1String("fail")) co_return ChannelReply::failure("denied", "no access", 7);
        if (method == QLatin1String("throw")) throw std::runtime_error("broken");
        co_return ChannelReply::notImplemented();
    };
}

} // namespace

TEST(NativePluginRegistry, KeepsRegistrationOrderAndRefusesASecondRegistrationOfAKey) {
    NativePluginRegistry r;
    QStringList ran;
    EXPECT_TRUE(r.registerPlugin("clipboard", [&](PluginRegistrar &reg) { ran << reg.key(); }));
    EXPECT_TRUE(r.registerPlugin("file_dialogs", [&](PluginRegistrar &reg) { ran << reg.key(); }));
    EXPECT_TRUE(r.registerPlugin("speech", [&](PluginRegistrar &reg) { ran << reg.key(); }));
    EXPECT_FALSE(r.registerPlugin("clipboard", [&](PluginRegistrar &reg) { ran << reg.key(); }));
    EXPECT_FALSE(r.registerPlugin("", {}));
    EXPECT_EQ(r.keys(), (QStringList{"clipboard", "file_dialogs", "speech"}));
    EXPECT_EQ(ran, (QStringList{"clipboard", "file_dialogs", "speech"}));
}

TEST(NativePluginRegistry, AnUnansweredChannelIsANormalNoHandlerReply) {
    NativePluginRegistry r;
    MethodChannel channel("foldable/methods", &r);
    const ChannelReply reply = testutil::run(channel.invokeMethod("getSnapshot"));
    EXPECT_EQ(reply.status, ChannelReply::Status::noHandler);
    EXPECT_FALSE(reply.isHandled());
    EXPECT_FALSE(reply.value.isValid());

    EventChannel events("foldable/events", &r);
    std::unique_ptr<EventSubscription> sub(events.listen());
    EXPECT_FALSE(sub->hasHandler());
    EXPECT_FALSE(sub->isActive());
}

TEST(NativePluginRegistry, MethodRepliesCarryValuesErrorsAndMissingMethods) {
    NativePluginRegistry r;
    r.registerPlugin("fake", [](PluginRegistrar &reg) { reg.setMethodHandler("fake/methods", echo()); });
    MethodChannel c("fake/methods", &r);

    const QVariantMap args{{"a", 1}, {"b", QVariantList{true, "x"}}};
    ChannelReply ok = testutil::run(c.invokeMethod("echo", args));
    EXPECT_TRUE(ok.isSuccess());
    EXPECT_EQ(ok.value.toMap(), args);

    ChannelReply failed = testutil::run(c.invokeMethod("fail"));
    EXPECT_EQ(failed.status, ChannelReply::Status::error);
    EXPECT_EQ(failed.errorCode, "denied");
    EXPECT_EQ(failed.errorMessage, "no access");
    EXPECT_EQ(failed.errorDetails.toInt(), 7);

    EXPECT_EQ(testutil::run(c.invokeMethod("nope")).status, ChannelReply::Status::notImplemented);

    // A plugin that throws answers with an error; the caller is not thrown at.
    ChannelReply thrown = testutil::run(c.invokeMethod("throw"));
    EXPECT_EQ(thrown.status, ChannelReply::Status::error);
    EXPECT_EQ(thrown.errorMessage, "broken");
}

TEST(NativePluginRegistry, UnregisteringAPluginRemovesOnlyItsChannels) {
    NativePluginRegistry r;
    auto stream = std::make_shared<FakeStream>();
    r.registerPlugin("a", [&](PluginRegistrar &reg) {
        reg.setMethodHandler("a/methods", echo());
        reg.setStreamHandler("a/events", stream);
    });
    r.registerPlugin("b", [&](PluginRegistrar &reg) { reg.setMethodHandler("b/methods", echo()); });
    r.unregisterPlugin("a");
    EXPECT_FALSE(r.hasMethodHandler("a/methods"));
    EXPECT_FALSE(r.hasStreamHandler("a/events"));
    EXPECT_TRUE(r.hasMethodHandler("b/methods"));
    EXPECT_EQ(r.keys(), QStringList{"b"});
    EXPECT_EQ(testutil::run(MethodChannel("a/methods", &r).invokeMethod("echo")).status,
              ChannelReply::Status::noHandler);
}

TEST(EventChannel, DeliversEventsInOrderIncludingThosePushedWhileListening) {
    NativePluginRegistry r;
    auto stream = std::make_shared<FakeStream>();
    stream->pushOnListen = true;
    r.registerPlugin("fake", [&](PluginRegistrar &reg) { reg.setStreamHandler("fake/events", stream); });

    std::unique_ptr<EventSubscription> sub(EventChannel("fake/events", &r).listen(nullptr, QVariant("args")));
    QVariantList seen;
    QStringList errors;
    int done = 0;
    QObject::connect(sub.get(), &EventSubscription::event, [&](const QVariant &v) { seen << v; });
    QObject::connect(sub.get(), &EventSubscription::error,
                     [&](const QString &code, const QString &, const QVariant &) { errors << code; });
    QObject::connect(sub.get(), &EventSubscription::done, [&]() { done++; });
    EXPECT_EQ(stream->listens, 1);
    EXPECT_EQ(stream->lastArgs.toString(), "args");

    stream->sink.success(2);
    stream->sink.error("hinge", "sensor failed");
    stream->sink.success(3); // an error does not end the stream
    stream->sink.endOfStream();
    stream->sink.success(4); // dropped after the end
    ASSERT_TRUE(testutil::waitUntil([&] { return done == 1; }));
    testutil::pump(std::chrono::milliseconds(20));
    EXPECT_EQ(seen, (QVariantList{"first", 2, 3}));
    EXPECT_EQ(errors, QStringList{"hinge"});
    EXPECT_EQ(done, 1);
    sub.reset();
    EXPECT_EQ(stream->cancels, 0) << "an ended stream is not cancelled";
}

TEST(EventChannel, CancellingTellsThePluginOnceAndDropsQueuedEvents) {
    NativePluginRegistry r;
    auto stream = std::make_shared<FakeStream>();
    r.registerPlugin("fake", [&](PluginRegistrar &reg) { reg.setStreamHandler("fake/events", stream); });
    auto *sub = EventChannel("fake/events", &r).listen();
    int seen = 0;
    QObject::connect(sub, &EventSubscription::event, [&](const QVariant &) { seen++; });
    stream->sink.success(1);
    sub->cancel();
    sub->cancel();
    EXPECT_EQ(stream->cancels, 1);
    EXPECT_FALSE(stream->sink.isActive());
    testutil::pump(std::chrono::milliseconds(20));
    EXPECT_EQ(seen, 0);
    delete sub;
    EXPECT_EQ(stream->cancels, 1);

    // Deleting a live subscription cancels it too.
    delete EventChannel("fake/events", &r).listen();
    EXPECT_EQ(stream->cancels, 2);
}

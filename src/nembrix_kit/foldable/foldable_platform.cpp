#include "nembrix_kit/foldable/foldable_platform.h"

#include "nembrix_kit/foldable/foldable_channels.h"
#include "nembrix_kit/foldable/foldable_codec.h"
#include "toolkit/async.h"

#include "platform/native_plugins.h"

#include <QDebug>
#include <QPointer>

#include <exception>

// ---- channels

namespace {

// Owns the registry's subscription; deleting it tells the plugin the listener left.
class RegistryListening : public FoldableChannels::Listening {
public:
    explicit RegistryListening(platform::EventSubscription *subscription) : subscription_(subscription) {}
    ~RegistryListening() override { delete subscription_.data(); }

private:
    QPointer<platform::EventSubscription> subscription_;
};

std::shared_ptr<FoldableChannels> &channelsSlot() {
    static std::shared_ptr<FoldableChannels> slot;
    return slot;
}

std::shared_ptr<FoldablePlatform> &platformSlot() {
    static std::shared_ptr<FoldablePlatform> slot;
    return slot;
}

std::function<void(const QString &, const QString &)> &reporterSlot() {
    static std::function<void(const QString &, const QString &)> slot;
    return slot;
}

} // namespace

FoldableChannels &FoldableChannels::instance() {
    if (!channelsSlot()) channelsSlot() = std::make_shared<RegistryFoldableChannels>();
    return *channelsSlot();
}

RegistryFoldableChannels::RegistryFoldableChannels(platform::NativePluginRegistry *registry)
    : registry_(registry ? registry : &platform::NativePluginRegistry::instance()) {}

QCoro::Task<QVariant> RegistryFoldableChannels::invokeMethod(QString channel, QString method, QVariant arguments) {
    const platform::ChannelReply reply = co_await registry_->invokeMethod(channel, method, arguments);
    switch (reply.status) {
    case platform::ChannelReply::Status::success:
        co_return reply.value;
    case platform::ChannelReply::Status::error:
        throw FoldablePlatformException(reply.errorCode, reply.errorMessage);
    case platform::ChannelReply::Status::notImplemented:
    case platform::ChannelReply::Status::noHandler:
        break;
    }
    throw FoldableNoHandlerException(channel);
}

std::unique_ptr<FoldableChannels::Listening> RegistryFoldableChannels::listen(QString channel, EventSink sink) {
    if (!registry_->hasStreamHandler(channel)) throw FoldableNoHandlerException(channel);
    auto *subscription = platform::EventChannel(channel, registry_).listen();
    QObject::connect(subscription, &platform::EventSubscription::event, subscription,
                     [f = sink.event](const QVariant &v) {
                         if (f) f(v);
                     });
    QObject::connect(subscription, &platform::EventSubscription::error, subscription,
                     [f = sink.error](const QString &code, const QString &message, const QVariant &) {
                         if (f) f(code, message);
                     });
    QObject::connect(subscription, &platform::EventSubscription::done, subscription, [f = sink.done] {
        if (f) f();
    });
    return std::make_unique<RegistryListening>(subscription);
}

void FoldableChannels::setInstance(std::shared_ptr<FoldableChannels> channels) { channelsSlot() = std::move(channels); }

void reportFoldableError(const QString &context, const QString &message) {
    if (reporterSlot()) reporterSlot()(context, message);
    else qWarning().noquote() << "fold state:" << message << context;
}

void setFoldableErrorReporter(std::function<void(const QString &, const QString &)> reporter) {
    reporterSlot() = std::move(reporter);
}

FoldablePlatform &FoldablePlatform::instance() {
    if (!platformSlot()) platformSlot() = std::make_shared<MethodChannelFoldable>();
    return *platformSlot();
}

void FoldablePlatform::setInstance(std::shared_ptr<FoldablePlatform> platform) { platformSlot() = std::move(platform); }

// ---- stream

FoldableEventStream::Subscription::~Subscription() {
    if (stream_) stream_->remove(id_);
}

FoldableEventStream::FoldableEventStream(std::function<void()> onFirstListener,
                                         std::function<void()> onLastListenerGone, QObject *parent)
    : QObject(parent), onFirstListener_(std::move(onFirstListener)),
      onLastListenerGone_(std::move(onLastListenerGone)) {}

std::unique_ptr<FoldableEventStream::Subscription> FoldableEventStream::listen(Handlers handlers) {
    const int id = nextId_++;
    if (closed_) {
        if (handlers.done) handlers.done();
        return std::unique_ptr<Subscription>(new Subscription(nullptr, id));
    }
    const bool first = listeners_.empty();
    listeners_.emplace(id, std::move(handlers));
    if (first && onFirstListener_) onFirstListener_();
    return std::unique_ptr<Subscription>(new Subscription(this, id));
}

void FoldableEventStream::remove(int id) {
    if (listeners_.erase(id) == 0) return;
    if (listeners_.empty() && !closed_ && onLastListenerGone_) onLastListenerGone_();
}

void FoldableEventStream::add(const FoldableData &data) {
    if (closed_) return;
    // A handler may cancel its own or another subscription: walk a copy of the ids.
    std::vector<int> ids;
    for (const auto &[id, h] : listeners_) ids.push_back(id);
    for (int id : ids) {
        auto it = listeners_.find(id);
        if (it != listeners_.end() && it->second.data) it->second.data(data);
    }
}

void FoldableEventStream::close() {
    if (closed_) return;
    closed_ = true;
    auto listeners = std::move(listeners_);
    listeners_.clear();
    for (auto &[id, h] : listeners)
        if (h.done) h.done();
}

// ---- channel implementation

MethodChannelFoldable::MethodChannelFoldable(FoldableChannels *channels) : channels_(channels) {}

MethodChannelFoldable::~MethodChannelFoldable() {
    *alive_ = false;
    listening_.reset();
}

FoldableChannels &MethodChannelFoldable::channels() const {
    return channels_ ? *channels_ : FoldableChannels::instance();
}

QCoro::Task<FoldableData> MethodChannelFoldable::getSnapshot() {
    QVariant answer;
    try {
        answer = co_await channels().invokeMethod(methodsChannel, QStringLiteral("getSnapshot"), QVariant());
    } catch (const FoldableNoHandlerException &) {
        co_return FoldableData::unsupported();
    } catch (const FoldablePlatformException &) {
        co_return FoldableData::unsupported();
    }
    co_return FoldableCodec::decodeSnapshot(answer);
}

FoldableEventStream &MethodChannelFoldable::events() {
    if (!stream_) {
        stream_ = std::make_unique<FoldableEventStream>(
            [this] { startListening(generation_); }, [this] { stopListening(); });
    }
    return *stream_;
}

void MethodChannelFoldable::stopListening() {
    ++generation_;
    listening_.reset();
}

QCoro::Task<> MethodChannelFoldable::startListening(int generation) {
    const std::shared_ptr<bool> alive = alive_;
    FoldableData first;
    try {
        first = co_await getSnapshot();
    } catch (...) {
        // Nobody awaits this start: the failure is reported, nothing is emitted.
        reportFoldableError(QStringLiteral("while starting hinge events"), toolkit::exceptionText(std::current_exception()));
        co_return;
    }
    if (!*alive || stream_->isClosed() || generation != generation_) co_return;
    if (!first.capabilities.isFoldable && first.capabilities.supportLevel != FoldableSupportLevel::unknown) {
        stream_->close();
        co_return;
    }
    stream_->add(first);
    if (stream_->isClosed() || generation != generation_) co_return;

    FoldableChannels::EventSink sink;
    FoldableEventStream *stream = stream_.get();
    sink.event = [stream, alive](const QVariant &event) {
        if (!*alive || (event.typeId() != QMetaType::QVariantMap && event.typeId() != QMetaType::QVariantHash)) return;
        try {
            stream->add(FoldableCodec::decodeSnapshot(event));
        } catch (...) {
            reportFoldableError(QStringLiteral("while receiving hinge events"), toolkit::exceptionText(std::current_exception()));
        }
    };
    sink.error = [alive](const QString &code, const QString &message) {
        if (!*alive) return;
        reportFoldableError(QStringLiteral("while receiving hinge events"), code + QStringLiteral(": ") + message);
    };
    sink.done = [this, alive] {
        if (!*alive) return;
        stream_->close();
    };
    try {
        listening_ = channels().listen(eventsChannel, std::move(sink));
    } catch (...) {
        reportFoldableError(QStringLiteral("while receiving hinge events"), toolkit::exceptionText(std::current_exception()));
    }
}

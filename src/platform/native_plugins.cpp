/*
 * Routes method calls and event streams between the application and its plugins. A registry maps
 * each channel name to a handler and the key of the plugin that installed it; a method call looks
 * up the handler and awaits it, turning exceptions into error replies. For events, listen()
 * creates a subscription and a shared state, and the sink given to the plugin queues each event to
 * that subscription through the state. Cancelling or ending the stream closes the state for every
 * copy of the sink.
 */
#include "platform/native_plugins.h"

#include <QMetaObject>

#include <exception>

namespace platform {

// Shared by a subscription and all copies of its sink. The pointer is weak, so a plugin that keeps
// a sink does not keep the listener alive.
struct EventSink::State {
    QPointer<EventSubscription> subscription;
    bool ended = false;
};

namespace {
// Events are delivered from the event loop, in order, so a listener connected
// right after listen() sees what the plugin pushed from onListen.
void deliver(const std::shared_ptr<EventSink::State> &state, std::function<void(EventSubscription *)> fn) {
    if (!state || state->ended || !state->subscription) return;
    QPointer<EventSubscription> sub = state->subscription;
    QMetaObject::invokeMethod(
        sub.data(),
        [state, sub, fn = std::move(fn)]() {
            // Checked again at delivery: a cancel() or deletion after queuing drops the event. The
            // ended flag is left out on purpose here, since events queued before endOfStream()
            // must still arrive.
            if (!sub || state->subscription != sub) return;
            fn(sub.data());
        },
        Qt::QueuedConnection);
}
} // namespace

namespace {
QString codeOf(const ChannelReply &reply) {
    switch (reply.status) {
    case ChannelReply::Status::noHandler: return QStringLiteral("unavailable");
    case ChannelReply::Status::notImplemented: return QStringLiteral("not_implemented");
    default: return reply.errorCode.isEmpty() ? QStringLiteral("error") : reply.errorCode;
    }
}
} // namespace

// The text joins code and message: code "denied" with message "no access" reads "denied: no
// access", and without a message only the code remains.
ChannelError::ChannelError(const ChannelReply &reply)
    : std::runtime_error((codeOf(reply) + (reply.errorMessage.isEmpty() ? QString() : QStringLiteral(": ") + reply.errorMessage))
                             .toStdString()),
      code(codeOf(reply)), message(reply.errorMessage) {}

void EventSink::success(const QVariant &value) const {
    deliver(state_, [value](EventSubscription *s) { emit s->event(value); });
}

void EventSink::error(const QString &code, const QString &message, const QVariant &details) const {
    deliver(state_, [code, message, details](EventSubscription *s) { emit s->error(code, message, details); });
}

void EventSink::endOfStream() const {
    if (!state_ || state_->ended) return;
    // Queued before the flag is set, because deliver() refuses everything once the state has
    // ended. The done signal therefore comes after the events already queued.
    deliver(state_, [](EventSubscription *s) { emit s->done(); });
    state_->ended = true;
}

bool EventSink::isActive() const {
    return state_ && !state_->ended && state_->subscription;
}

void PluginRegistrar::setMethodHandler(const QString &channel, MethodHandler handler) {
    // Installing on a channel already in use replaces both handler and owner, so unregistering the
    // earlier plugin then leaves the channel alone. An empty handler removes the entry.
    if (handler)
        registry_.methods_.insert(channel, {key_, std::move(handler)});
    else
        registry_.methods_.remove(channel);
}

void PluginRegistrar::setStreamHandler(const QString &channel, std::shared_ptr<StreamHandler> handler) {
    if (handler)
        registry_.streams_.insert(channel, {key_, std::move(handler)});
    else
        registry_.streams_.remove(channel);
}

NativePluginRegistry &NativePluginRegistry::instance() {
    static NativePluginRegistry registry;
    return registry;
}

bool NativePluginRegistry::registerPlugin(const QString &key, const Registrar &registrar) {
    if (key.isEmpty() || order_.contains(key)) return false;
    // The key is recorded before the registrar runs, so a nested registration under the same key
    // is refused.
    order_.append(key);
    PluginRegistrar r(*this, key);
    if (registrar) registrar(r);
    return true;
}

void NativePluginRegistry::unregisterPlugin(const QString &key) {
    order_.removeAll(key);
    // erase() returns the next entry, so the iterator advances by exactly one of the two branches.
    for (auto it = methods_.begin(); it != methods_.end();)
        it = it->owner == key ? methods_.erase(it) : std::next(it);
    for (auto it = streams_.begin(); it != streams_.end();)
        it = it->owner == key ? streams_.erase(it) : std::next(it);
}

void NativePluginRegistry::clear() {
    order_.clear();
    methods_.clear();
    streams_.clear();
}

QCoro::Task<ChannelReply> NativePluginRegistry::invokeMethod(QString channel, QString method, QVariant arguments) {
    // Copy the handler: the plugin may be unregistered while the call runs.
    MethodHandler handler = methods_.value(channel).handler;
    if (!handler) co_return ChannelReply::missing();
    try {
        co_return co_await handler(method, arguments);
    } catch (const std::exception &e) {
        // The exception ends here as an ordinary error reply, so callers check the reply's status
        // and need no catch for a plugin's failure.
        co_return ChannelReply::failure(QStringLiteral("error"), QString::fromUtf8(e.what()));
    } catch (...) {
        co_return ChannelReply::failure(QStringLiteral("error"));
    }
}

EventSubscription::~EventSubscription() {
    cancel();
}

bool EventSubscription::isActive() const {
    return sink_.isActive();
}

void EventSubscription::cancel() {
    // A second call, such as the destructor's after an explicit cancel(), finds no subscription
    // and stops here.
    if (!sink_.state_ || !sink_.state_->subscription) return;
    const bool wasOpen = !sink_.state_->ended;
    sink_.state_->subscription = nullptr;
    sink_.state_->ended = true;
    // The state is closed first, so whatever the plugin pushes from onCancel is dropped. A stream
    // the plugin already ended gets no onCancel.
    if (wasOpen && handler_) handler_->onCancel(arguments_);
}

EventSubscription *EventChannel::listen(QObject *parent, QVariant arguments) const {
    auto *sub = new EventSubscription(parent);
    sub->handler_ = registry_->streamHandler(name_);
    sub->arguments_ = arguments;
    sub->sink_.state_ = std::make_shared<EventSink::State>();
    if (!sub->handler_) {
        // Without a handler the caller still gets a subscription object, but an inactive one that
        // emits nothing.
        sub->sink_.state_->ended = true;
        return sub;
    }
    // Must be set before onListen: deliver() drops events while the state has no subscription.
    sub->sink_.state_->subscription = sub;
    sub->handler_->onListen(arguments, sub->sink_);
    return sub;
}

} // namespace platform

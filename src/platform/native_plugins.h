#pragma once
// The registry through which the application reaches operating-system services.
//
// The program registers its native plugins once, in a fixed order, each under a
// key and through a registrar of its own; a plugin answers named method
// channels and feeds named event channels. The application calls a channel by
// name and never sees a plugin directly. A channel nobody answers is a normal
// outcome (`ChannelReply::noHandler`), not a failure: on a desktop without the
// service the caller simply falls back. Tests register fakes the same way.
//
// Values crossing a channel are those of the standard codec: maps, lists,
// texts, numbers, booleans and null, carried as QVariant.

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace platform {

// The answer to one method call.
struct ChannelReply {
    enum class Status {
        success,        // value holds the answer (may be null)
        error,          // the plugin refused: errorCode, errorMessage, errorDetails
        notImplemented, // a plugin holds the channel but not this method
        noHandler,      // nothing is registered for the channel
    };
    Status status = Status::noHandler;
    QVariant value;
    QString errorCode;
    QString errorMessage;
    QVariant errorDetails;

    static ChannelReply success(QVariant v = {}) {
        ChannelReply r;
        r.status = Status::success;
        r.value = std::move(v);
        return r;
    }
    static ChannelReply failure(QString code, QString message = {}, QVariant details = {}) {
        ChannelReply r;
        r.status = Status::error;
        r.errorCode = std::move(code);
        r.errorMessage = std::move(message);
        r.errorDetails = std::move(details);
        return r;
    }
    static ChannelReply notImplemented() {
        ChannelReply r;
        r.status = Status::notImplemented;
        return r;
    }
    static ChannelReply missing() { return {}; }

    bool isSuccess() const { return status == Status::success; }
    bool isHandled() const { return status != Status::noHandler; }
};

// A call that did not succeed, as a failure for typed channel clients: the
// plugin's refusal with its code and message, or the code "unavailable" when
// nothing answers the channel and "not_implemented" for an unknown method.
class ChannelError : public std::runtime_error {
public:
    explicit ChannelError(const ChannelReply &reply);
    QString code;
    QString message;
};

// Answers calls on one method channel.
using MethodHandler = std::function<QCoro::Task<ChannelReply>(const QString &method, const QVariant &arguments)>;

// Where an event channel's plugin pushes its events. Copies share one
// connection; once ended or cancelled, further calls are dropped.
class EventSink {
public:
    void success(const QVariant &event) const;
    void error(const QString &code, const QString &message = {}, const QVariant &details = {}) const;
    void endOfStream() const;
    bool isActive() const;

    struct State;

private:
    friend class EventSubscription;
    friend class EventChannel;
    std::shared_ptr<State> state_;
};

// The plugin side of an event channel: told when the first listener arrives and
// when it leaves.
class StreamHandler {
public:
    virtual ~StreamHandler() = default;
    virtual void onListen(const QVariant &arguments, const EventSink &sink) = 0;
    virtual void onCancel(const QVariant &arguments) = 0;
};

class NativePluginRegistry;

// Handed to one plugin while it registers: what it installs is recorded under
// its key.
class PluginRegistrar {
public:
    const QString &key() const { return key_; }
    void setMethodHandler(const QString &channel, MethodHandler handler);
    void setStreamHandler(const QString &channel, std::shared_ptr<StreamHandler> handler);

private:
    friend class NativePluginRegistry;
    PluginRegistrar(NativePluginRegistry &registry, QString key) : registry_(registry), key_(std::move(key)) {}
    NativePluginRegistry &registry_;
    QString key_;
};

using Registrar = std::function<void(PluginRegistrar &)>;

class NativePluginRegistry {
public:
    // The one registry of the process.
    static NativePluginRegistry &instance();

    NativePluginRegistry() = default;
    NativePluginRegistry(const NativePluginRegistry &) = delete;
    NativePluginRegistry &operator=(const NativePluginRegistry &) = delete;

    // Registers a plugin under `key` by running its registrar at once. A key is
    // registered at most once; a second registration is refused (returns false).
    bool registerPlugin(const QString &key, const Registrar &registrar);
    // Keys in the order they were registered.
    QStringList keys() const { return order_; }
    bool hasPlugin(const QString &key) const { return order_.contains(key); }
    // Removes a plugin and every channel it installed (tests swap fakes this way).
    void unregisterPlugin(const QString &key);
    void clear();

    bool hasMethodHandler(const QString &channel) const { return methods_.contains(channel); }
    bool hasStreamHandler(const QString &channel) const { return streams_.contains(channel); }

    // Calls `method` on `channel`. No handler gives ChannelReply::noHandler; an
    // exception thrown by the plugin becomes an error reply with its text.
    QCoro::Task<ChannelReply> invokeMethod(QString channel, QString method, QVariant arguments = {});

    MethodHandler methodHandler(const QString &channel) const { return methods_.value(channel).handler; }
    std::shared_ptr<StreamHandler> streamHandler(const QString &channel) const {
        return streams_.value(channel).handler;
    }

private:
    friend class PluginRegistrar;
    struct MethodEntry {
        QString owner;
        MethodHandler handler;
    };
    struct StreamEntry {
        QString owner;
        std::shared_ptr<StreamHandler> handler;
    };
    QStringList order_;
    QHash<QString, MethodEntry> methods_;
    QHash<QString, StreamEntry> streams_;
};

// A named method channel.
class MethodChannel {
public:
    explicit MethodChannel(QString name, NativePluginRegistry *registry = nullptr)
        : name_(std::move(name)), registry_(registry ? registry : &NativePluginRegistry::instance()) {}
    const QString &name() const { return name_; }
    QCoro::Task<ChannelReply> invokeMethod(QString method, QVariant arguments = {}) const {
        return registry_->invokeMethod(name_, std::move(method), std::move(arguments));
    }

private:
    QString name_;
    NativePluginRegistry *registry_;
};

// One listener's subscription to an event channel. Events arrive on the
// signals; deleting the object (or cancel()) tells the plugin it left.
class EventSubscription : public QObject {
    Q_OBJECT
public:
    ~EventSubscription() override;
    // False when nothing answers the channel: no events will come.
    bool hasHandler() const { return bool(handler_); }
    bool isActive() const;
    void cancel();

signals:
    void event(const QVariant &value);
    void error(const QString &code, const QString &message, const QVariant &details);
    void done();

private:
    friend class EventChannel;
    friend class EventSink;
    explicit EventSubscription(QObject *parent) : QObject(parent) {}
    std::shared_ptr<StreamHandler> handler_;
    QVariant arguments_;
    EventSink sink_;
};

// A named event channel.
class EventChannel {
public:
    explicit EventChannel(QString name, NativePluginRegistry *registry = nullptr)
        : name_(std::move(name)), registry_(registry ? registry : &NativePluginRegistry::instance()) {}
    const QString &name() const { return name_; }
    // Starts listening; the subscription belongs to `parent` (or the caller).
    // Connect to its signals before returning to the event loop: a plugin may
    // push from onListen, and those events are delivered after this call.
    EventSubscription *listen(QObject *parent = nullptr, QVariant arguments = {}) const;

private:
    QString name_;
    NativePluginRegistry *registry_;
};

} // namespace platform

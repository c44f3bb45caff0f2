#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <stdexcept>

// Nothing on this machine answers the channel: a normal answer, not a fault.
class FoldableNoHandlerException : public std::runtime_error {
public:
    explicit FoldableNoHandlerException(const QString &channel)
        : std::runtime_error(("no handler on channel " + channel).toStdString()) {}
};

// The host answered with an error of its own.
class FoldablePlatformException : public std::runtime_error {
public:
    FoldablePlatformException(QString code, QString message)
        : std::runtime_error((code + ": " + message).toStdString()), code(std::move(code)),
          message(std::move(message)) {}
    QString code;
    QString message;
};

// What the fold-state provider needs of the platform's named channels: call a method
// and listen to pushed events. The program's plugin registry answers these; where no
// plugin is registered, every call throws FoldableNoHandlerException.
class FoldableChannels {
public:
    struct EventSink {
        std::function<void(const QVariant &)> event;
        std::function<void(const QString &code, const QString &message)> error;
        std::function<void()> done;
    };
    // Ends the listening when destroyed.
    class Listening {
    public:
        virtual ~Listening() = default;
    };

    virtual ~FoldableChannels() = default;
    virtual QCoro::Task<QVariant> invokeMethod(QString channel, QString method, QVariant arguments) = 0;
    // Throws FoldableNoHandlerException when nobody serves the channel.
    virtual std::unique_ptr<Listening> listen(QString channel, EventSink sink) = 0;

    // The channels of this process; answers "no handler" unless a registry was installed.
    static FoldableChannels &instance();
    // Installs the channels the program (or a test) provides; null restores "no handler".
    static void setInstance(std::shared_ptr<FoldableChannels> channels);
};

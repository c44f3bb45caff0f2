#pragma once

#include "nembrix_kit/foldable/foldable_channels.h"
#include "nembrix_kit/foldable/foldable_data.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>

class FoldableEventStream;

// Reports a failure that no caller is there to handle ("while receiving hinge events").
// Goes to the log unless a test or the app installs its own reporter.
void reportFoldableError(const QString &context, const QString &message);
void setFoldableErrorReporter(std::function<void(const QString &context, const QString &message)> reporter);

// The platform side of fold state: one snapshot on request and a broadcast stream of changes.
class FoldablePlatform {
public:
    virtual ~FoldablePlatform() = default;
    virtual QCoro::Task<FoldableData> getSnapshot() = 0;
    // The same stream object on every call.
    virtual FoldableEventStream &events() = 0;

    // The shared instance: a MethodChannelFoldable over FoldableChannels::instance(), made at first use.
    static FoldablePlatform &instance();
    // Replaces the shared instance (tests); null goes back to the default at next use.
    static void setInstance(std::shared_ptr<FoldablePlatform> platform);
};

// A broadcast stream of snapshots. It starts when its first listener arrives and
// pauses when its last one leaves; once closed, a new listener only sees the end.
class FoldableEventStream : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        std::function<void(const FoldableData &)> data;
        std::function<void()> done;
    };
    // Ends this listener when destroyed.
    class Subscription {
    public:
        ~Subscription();
        Subscription(const Subscription &) = delete;
        Subscription &operator=(const Subscription &) = delete;

    private:
        friend class FoldableEventStream;
        Subscription(FoldableEventStream *stream, int id) : stream_(stream), id_(id) {}
        QPointer<FoldableEventStream> stream_;
        int id_;
    };

    // `onFirstListener` runs when listening starts (again); `onLastListenerGone` when it pauses.
    FoldableEventStream(std::function<void()> onFirstListener, std::function<void()> onLastListenerGone,
                        QObject *parent = nullptr);

    std::unique_ptr<Subscription> listen(Handlers handlers);

    void add(const FoldableData &data);
    void close();
    bool isClosed() const { return closed_; }
    bool hasListeners() const { return !listeners_.empty(); }

private:
    void remove(int id);

    std::function<void()> onFirstListener_;
    std::function<void()> onLastListenerGone_;
    std::map<int, Handlers> listeners_;
    int nextId_ = 1;
    bool closed_ = false;
};

// Fold state over the "foldable/methods" and "foldable/events" channels.
class MethodChannelFoldable : public FoldablePlatform {
public:
    static inline const QString methodsChannel = QStringLiteral("foldable/methods");
    static inline const QString eventsChannel = QStringLiteral("foldable/events");

    explicit MethodChannelFoldable(FoldableChannels *channels = nullptr);
    ~MethodChannelFoldable() override;

    // No handler or a platform error gives the unsupported snapshot; anything else throws.
    QCoro::Task<FoldableData> getSnapshot() override;
    FoldableEventStream &events() override;

private:
    FoldableChannels &channels() const;
    QCoro::Task<> startListening(int generation);
    void stopListening();

    FoldableChannels *channels_;
    std::unique_ptr<FoldableEventStream> stream_;
    std::unique_ptr<FoldableChannels::Listening> listening_;
    // Bumped whenever listening stops, so that a start still waiting for its snapshot
    // knows it is stale.
    int generation_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

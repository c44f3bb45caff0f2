#pragma once
// A scriptable host for the two fold channels.

#include "nembrix_kit/foldable/foldable_channels.h"

#include <QVariantList>
#include <QVariantMap>

#include <functional>

class FakeFoldableChannels : public FoldableChannels {
public:
    // What "getSnapshot" answers; it may throw. Unset: nothing answers the channel.
    std::function<QVariant()> answer;
    bool eventsHandled = true;
    int snapshotCalls = 0;
    int listens = 0;
    int cancels = 0;
    EventSink sink;

    QCoro::Task<QVariant> invokeMethod(QString channel, QString method, QVariant) override {
        ++snapshotCalls;
        lastChannel = channel;
        lastMethod = method;
        if (!answer) throw FoldableNoHandlerException(channel);
        co_return answer();
    }

    std::unique_ptr<Listening> listen(QString channel, EventSink s) override {
        if (!eventsHandled) throw FoldableNoHandlerException(channel);
        ++listens;
        lastListenChannel = channel;
        sink = std::move(s);
        return std::make_unique<Cancel>(this);
    }

    bool listening() const { return listens > cancels; }

    QString lastChannel, lastMethod, lastListenChannel;

private:
    struct Cancel : Listening {
        explicit Cancel(FakeFoldableChannels *f) : fake(f) {}
        ~Cancel() override { ++fake->cancels; }
        FakeFoldableChannels *fake;
    };
};

inline QVariantMap regionMap(double l, double t, double w, double h, const char *kind, bool active = true) {
    return {{"left", l}, {"top", t}, {"width", w}, {"height", h}, {"kind", kind}, {"active", active}};
}

inline QVariantMap snapshotMap(const char *level, bool foldable, const char *status = "fullyOpen",
                               QVariantList regions = {}) {
    return {{"supportLevel", level}, {"isFoldable", foldable}, {"status", status}, {"regions", regions}};
}

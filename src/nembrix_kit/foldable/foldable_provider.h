#pragma once

#include "nembrix_kit/foldable/foldable_data.h"
#include "nembrix_kit/foldable/foldable_platform.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QWidget>

#include <memory>
#include <optional>

class DuoMediaQuery;

// Holds the current fold snapshot and publishes it to the widgets below its child.
// With nothing answering the fold channels (every desktop we ship on) it keeps the
// unsupported snapshot, subscribes to nothing and changes nothing readers see.
class FoldableProvider : public QWidget {
    Q_OBJECT
public:
    explicit FoldableProvider(QWidget *child, DisplayFeatureBridgeMode bridgeMode = DisplayFeatureBridgeMode::none,
                              QWidget *parent = nullptr, FoldablePlatform *platform = nullptr);
    ~FoldableProvider() override;

    QWidget *child() const { return child_; }
    const FoldableData &data() const { return data_; }
    DuoMediaQuery *query() const { return query_; }

    DisplayFeatureBridgeMode bridgeMode() const { return bridgeMode_; }
    void setBridgeMode(DisplayFeatureBridgeMode mode);

    // The display features the window itself reports (from the host). While there
    // are any, the provider adds none of its own.
    void setHostDisplayFeatures(QList<DisplayFeature> features);
    // The display features published to the subtree: the provider's own when it has
    // any, else the host's, unchanged.
    QList<DisplayFeature> displayFeatures() const { return features_.isEmpty() ? hostFeatures_ : features_; }

    bool isFollowing() const { return following_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> start();
    QCoro::Task<> refresh();
    void apply(const FoldableData &snapshot);
    DisplayFeatureBridgeMode effectiveMode() const;
    void stop();

    QWidget *child_;
    DisplayFeatureBridgeMode bridgeMode_;
    FoldablePlatform *platform_;
    DuoMediaQuery *query_;
    FoldableData data_ = FoldableData::unsupported();
    QList<DisplayFeature> features_;
    QList<DisplayFeature> hostFeatures_;
    std::unique_ptr<FoldableEventStream::Subscription> subscription_;
    QMetaObject::Connection lifecycle_;
    std::optional<QSize> lastSize_;
    bool following_ = false;
};

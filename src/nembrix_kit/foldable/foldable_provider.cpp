#include "nembrix_kit/foldable/foldable_provider.h"

#include "nembrix_kit/foldable/display_feature_bridge.h"
#include "nembrix_kit/foldable/duo_media_query.h"
#include "toolkit/async.h"

#include <QGuiApplication>
#include <QPointer>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <exception>

FoldableProvider::FoldableProvider(QWidget *child, DisplayFeatureBridgeMode bridgeMode, QWidget *parent,
                                   FoldablePlatform *platform)
    : QWidget(parent), child_(child), bridgeMode_(bridgeMode),
      platform_(platform ? platform : &FoldablePlatform::instance()), query_(new DuoMediaQuery(this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child_) layout->addWidget(child_);
    start();
}

FoldableProvider::~FoldableProvider() { stop(); }

void FoldableProvider::stop() {
    subscription_.reset();
    if (lifecycle_) disconnect(lifecycle_);
}

QCoro::Task<> FoldableProvider::start() {
    QPointer self(this);
    FoldableData first;
    try {
        first = co_await platform_->getSnapshot();
    } catch (...) {
        // Keeps the unsupported snapshot and follows nothing.
        reportFoldableError(QStringLiteral("while reading the fold state"), toolkit::exceptionText(std::current_exception()));
        co_return;
    }
    if (!self) co_return;
    apply(first);
    if (first.capabilities.supportLevel == FoldableSupportLevel::unsupported) co_return;

    following_ = true;
    FoldableEventStream::Handlers handlers;
    handlers.data = [self](const FoldableData &snapshot) {
        if (self) self->apply(snapshot);
    };
    subscription_ = platform_->events().listen(std::move(handlers));
    lifecycle_ = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive) refresh();
    });
}

QCoro::Task<> FoldableProvider::refresh() {
    QPointer self(this);
    FoldableData snapshot;
    try {
        snapshot = co_await platform_->getSnapshot();
    } catch (...) {
        reportFoldableError(QStringLiteral("while refreshing the fold state"), toolkit::exceptionText(std::current_exception()));
        co_return;
    }
    if (self) apply(snapshot);
}

void FoldableProvider::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The provider wraps the whole window, so its size is the window's.
    const QSize size = event->size();
    if (lastSize_ && *lastSize_ != size) refresh();
    lastSize_ = size;
}

void FoldableProvider::setBridgeMode(DisplayFeatureBridgeMode mode) {
    if (mode == bridgeMode_) return;
    bridgeMode_ = mode;
    apply(data_);
}

void FoldableProvider::setHostDisplayFeatures(QList<DisplayFeature> features) {
    if (features == hostFeatures_) return;
    hostFeatures_ = std::move(features);
    apply(data_);
}

DisplayFeatureBridgeMode FoldableProvider::effectiveMode() const {
    return hostFeatures_.isEmpty() ? bridgeMode_ : DisplayFeatureBridgeMode::none;
}

void FoldableProvider::apply(const FoldableData &snapshot) {
    QList<DisplayFeature> next = DisplayFeatureBridge::build(effectiveMode(), snapshot.regions, snapshot.status);
    if (next != features_) features_ = std::move(next);
    data_ = snapshot.copyWith(features_);
    query_->setData(data_);
}

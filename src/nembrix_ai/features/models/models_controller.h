#pragma once

#include "nembrix_ai/api/model_catalog.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class AssistantApi;

// The model catalog of the signed-in user, loaded on first need. Loads never
// fail towards their callers: a failed load keeps the last catalog, tells
// nobody, and leaves nothing cached, so a later ensureLoaded tries again; not
// before a pause, though (2 s after a failure, doubling with each further one up
// to a minute, from nothing again after a success): the composer asks on every
// change of its chat, and each keystroke must not cost the failing service a request.
// An ask during the pause is kept for its end, when one load starts.
class ModelsController : public QObject {
    Q_OBJECT
public:
    // `api` must outlive the controller's requests. Loads nothing yet.
    explicit ModelsController(AssistantApi &api, QObject *parent = nullptr);

    static constexpr std::chrono::milliseconds firstRetryPause{2000};
    static constexpr std::chrono::milliseconds longestRetryPause{60000};
    // A steady clock; tests drive their own.
    using Clock = std::function<std::chrono::milliseconds()>;
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // Empty with the picker off until a load succeeded.
    const ModelCatalog &catalog() const { return catalog_; }
    bool isDisposed() const { return disposed_; }
    bool hasCachedLoad() const { return cached_.has_value(); }

    // The cached load; starts one when there is none, unless the last one failed
    // less than the retry pause ago: then a finished one, and a load starts when
    // the pause ends. Cheap to call often.
    QFuture<void> ensureLoaded();
    // Always starts a new load and caches it in place of the old one. When
    // loads overlap only the one started last applies its answer: a catalog
    // from before an EU-only change must not overwrite the newer one.
    QFuture<void> refresh();

    // Stops notifying. Loads that end later still set the catalog.
    void dispose();

signals:
    void changed();

private:
    QCoro::Task<> load(quint64 ticket);

    QPointer<AssistantApi> api_;
    ModelCatalog catalog_;
    std::optional<QFuture<void>> cached_;
    quint64 started_ = 0;
    quint64 lastFailed_ = 0;
    bool disposed_ = false;
    Clock clock_;
    std::chrono::milliseconds retryPause_ = firstRetryPause;
    std::optional<std::chrono::milliseconds> retryAt_;
    QTimer retryTimer_;
};

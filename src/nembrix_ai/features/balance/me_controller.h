#pragma once

#include "nembrix_ai/api/me.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <exception>
#include <optional>

class AssistantApi;

// The signed-in user's account summary, refreshed on request. There is no
// loading flag: no `me` and no `error` means the first refresh still runs.
class MeController : public QObject {
    Q_OBJECT
public:
    // `api` must outlive the controller's requests.
    explicit MeController(AssistantApi &api, QObject *parent = nullptr);

    AssistantApi *api() const { return api_; }
    // None until a refresh succeeded; a failed refresh keeps the last one.
    const std::optional<Me> &me() const { return me_; }
    // The failure of the last refresh, or null.
    const std::exception_ptr &error() const { return error_; }
    bool isDisposed() const { return disposed_; }

    // Clears the error, asks the service and keeps its answer or its failure.
    // Never fails. When refreshes overlap, only the one started last applies
    // its outcome: an older answer (a balance from before the last turn) must
    // not overwrite a newer one.
    QCoro::Task<> refresh();

    // Stops notifying. Refreshes that end later still set their fields.
    void dispose();

signals:
    void changed();

private:
    void notify();

    QPointer<AssistantApi> api_;
    std::optional<Me> me_;
    std::exception_ptr error_;
    quint64 started_ = 0;
    bool disposed_ = false;
};

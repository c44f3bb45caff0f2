/*
 * Holds the listed connections and runs the actions on them as coroutines, reporting each step
 * through changed. refresh, connect and disconnect each read the list under a ticket from one
 * shared counter, and takeListing uses it to keep an older answer from replacing a newer one.
 * Failures end up in error_ instead of reaching the caller. A link that returns through the hub
 * goes to onReturn, which refreshes first and then leaves the result in pendingReturn_. After each
 * wait the coroutines check a guarded pointer to the controller before touching its fields.
 */
#include "nembrix_ai/features/connections/connections_controller.h"

#include "toolkit/async.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Throws instead of returning null, so a client that is gone takes the same catch path as a failed
// request.
AssistantApi &usable(const QPointer<AssistantApi> &api) {
    if (!api) throw std::runtime_error("the assistant client is gone");
    return *api;
}

QCoro::Task<bool> openThrough(QPointer<AppServices> hub, QUrl url) {
    if (!hub) co_return false;
    const bool opened = co_await hub->openExternal(url);
    co_return opened;
}

} // namespace

std::optional<QUrl> connectAddressOf(const Connection &connection) {
    if (!connection.connectUrl) return std::nullopt;
    const QUrl url(*connection.connectUrl, QUrl::StrictMode);
    // A bare path such as /connect is refused as relative and an http address for its scheme,
    // while HTTPS in capitals passes.
    if (!url.isValid() || url.isRelative() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
        url.host().isEmpty())
        return std::nullopt;
    return url;
}

ConnectionsController::ConnectionsController(AssistantApi &api, ConnectionDirectory *directory, AppServices *hub,
                                             QObject *parent)
    : QObject(parent), api_(&api), directory_(directory), hub_(hub) {
    if (!hub) {
        opener_ = [](QUrl) -> QCoro::Task<bool> { co_return false; };
        return;
    }
    opener_ = [hub = QPointer<AppServices>(hub)](QUrl url) { return openThrough(hub, std::move(url)); };
    // Only links that come while this controller lives count: one that came before is not shown.
    returns_ = QObject::connect(hub, &AppServices::connectionReturnChanged, this, [this] {
        if (disposed_ || !hub_) return;
        if (const std::optional<ConnectionReturn> &taken = hub_->connectionReturn())
            toolkit::fireAndForget(onReturn(*taken));
    });
}

void ConnectionsController::notify() {
    if (!disposed_) emit changed();
}

bool ConnectionsController::takeListing(int ticket, const QList<Connection> &listed) {
    // A read that answers after a newer one was shown holds an older list.
    if (ticket < shownListing_) return false;
    shownListing_ = ticket;
    items_ = listed;
    return true;
}

QCoro::Task<> ConnectionsController::refresh() {
    QPointer<ConnectionsController> self(this);
    const int ticket = ++startedListings_;
    // Counts overlapping refreshes, so loading_ stays true until the last one ends: with two
    // running, the first to finish leaves 1 and the second 0.
    ++refreshing_;
    loading_ = true;
    error_ = nullptr;
    notify();
    std::optional<QList<Connection>> listed;
    std::exception_ptr failure;
    try {
        listed = co_await usable(api_).connections();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (listed) {
        if (takeListing(ticket, *listed) && directory_) directory_->update(items_);
    } else {
        error_ = failure;
    }
    loading_ = --refreshing_ > 0;
    notify();
}

QCoro::Task<bool> ConnectionsController::connect(QString server) {
    QPointer<ConnectionsController> self(this);
    busyServer_ = server;
    error_ = nullptr;
    notify();
    bool opened = false;
    std::exception_ptr failure;
    try {
        const int ticket = ++startedListings_;
        const QList<Connection> listed = co_await usable(api_).connections();
        if (!self) co_return false;
        takeListing(ticket, listed);
        std::optional<QUrl> address;
        for (const Connection &c : listed)
            if (c.server == server) {
                // Searched in this read's own answer, not in items_, which may hold another read's
                // list if takeListing refused this one.
                address = connectAddressOf(c);
                break;
            }
        if (address) {
            // A copy, so that setLinkOpener or the end of the controller during the wait cannot
            // destroy the function object being run.
            const LinkOpener opener = opener_;
            QUrl url = *address;
            if (opener) opened = co_await opener(url);
        }
    } catch (...) {
        failure = std::current_exception();
        opened = false;
    }
    // The result still counts when the controller is gone: the browser did open, and the caller
    // may want to say so.
    if (!self) co_return opened;
    // Written only on failure, so an error that an overlapping refresh stored meanwhile is not
    // wiped.
    if (failure) error_ = failure;
    busyServer_.reset();
    notify();
    co_return opened;
}

QCoro::Task<> ConnectionsController::disconnect(QString server) {
    QPointer<ConnectionsController> self(this);
    int ticket = 0;
    busyServer_ = server;
    error_ = nullptr;
    notify();
    std::optional<QList<Connection>> listed;
    std::exception_ptr failure;
    try {
        AssistantApi &api = usable(api_);
        QPointer<AssistantApi> apiAlive(&api);
        co_await api.disconnect(server);
        if (!self) co_return;
        // Numbered only after the disconnect has ended: a read started before that may still list
        // the old status, and its lower ticket keeps it from replacing this one.
        ticket = ++startedListings_;
        listed = co_await usable(apiAlive).connections();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (listed) takeListing(ticket, *listed);
    if (failure) error_ = failure;
    busyServer_.reset();
    notify();
}

QString ConnectionsController::nameOf(const QString &serverId) const {
    for (const Connection &c : items_)
        if (c.server == serverId && !c.name.isEmpty()) return c.name;
    if (directory_) return directory_->nameOf(serverId);
    return serverId;
}

QCoro::Task<> ConnectionsController::onReturn(ConnectionReturn taken) {
    // A link names its server; one without a server, or for a server the service does not list, is
    // not reported: any web page can open such a link.
    if (taken.server.isEmpty()) co_return;
    QPointer<ConnectionsController> self(this);
    co_await refresh();
    if (!self || disposed_) co_return;
    // After a failed refresh items_ is still the earlier list, so a server found there is reported
    // all the same.
    const bool listed = std::any_of(items_.cbegin(), items_.cend(),
                                    [&](const Connection &c) { return c.server == taken.server; });
    if (!listed) co_return;
    pendingReturn_ = taken;
    notify();
}

void ConnectionsController::dispose() {
    // Coroutines still running go on to change fields, but notify stays silent from here on.
    disposed_ = true;
    QObject::disconnect(returns_);
}

/*
 * Maps server identifiers to display names and answers from that table without waiting.
 * ensureLoaded fills it through one listing request whose future is cached, and update swaps in a
 * whole new table and emits changed. nameIn ties this together for a widget: it subscribes the
 * widget's repaint, starts the load and returns whatever name is known so far.
 */
#include "nembrix_ai/features/connections/connection_directory.h"

#include "toolkit/scope.h"

#include <QPromise>
#include <QWidget>

#include <memory>

ConnectionDirectory::ConnectionDirectory(AssistantApi &api, QObject *parent) : QObject(parent), api_(&api) {}

QFuture<void> ConnectionDirectory::ensureLoaded() {
    if (load_) return *load_;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Cached before the coroutine below starts, because that runs at once up to its first wait:
    // with no client it resets load_ straight away, and a later assignment would keep the failed
    // load.
    load_ = promise->future();
    [](QPointer<ConnectionDirectory> self, std::shared_ptr<QPromise<void>> done) -> QCoro::Task<> {
        std::optional<QList<Connection>> listed;
        try {
            if (self && self->api_) listed = co_await self->api_->connections();
        } catch (...) {
        }
        if (self) {
            if (listed) self->update(*listed);
            else self->load_.reset(); // the next question tries again
        }
        done->finish();
    }(QPointer<ConnectionDirectory>(this), promise);
    // The load may have ended already (no client): hand out its future all the same.
    return promise->future();
}

void ConnectionDirectory::update(const QList<Connection> &connections) {
    QHash<QString, QString> names;
    for (const Connection &c : connections) names.insert(c.server, c.name);
    names_ = std::move(names);
    if (!disposed_) emit changed();
}

QString ConnectionDirectory::nameOf(const std::optional<QString> &serverId) const {
    if (!serverId || serverId->isEmpty()) return {};
    const QString name = names_.value(*serverId);
    return name.isEmpty() ? *serverId : name;
}

QString ConnectionDirectory::nameIn(QWidget *view, const std::optional<QString> &serverId) {
    ConnectionDirectory *directory = view ? toolkit::Scope<ConnectionDirectory>::of(view) : nullptr;
    if (!directory) return serverId.value_or(QString());
    // A view may ask on each repaint; the unique flag keeps it at one connection.
    connect(directory, &ConnectionDirectory::changed, view, qOverload<>(&QWidget::update), Qt::UniqueConnection);
    directory->ensureLoaded();
    return directory->nameOf(serverId);
}

void ConnectionDirectory::dispose() {
    disposed_ = true;
}

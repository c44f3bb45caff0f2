#pragma once
// The display names of connected products by their server identifier, for every view that names one
// (task steps, the working line, approval cards). One per sign-in; it loads on the first question,
// not when made, and the connections page feeds it every fresh list.

#include "nembrix_ai/api/assistant_api.h"
#include "nembrix_ai/api/connection.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QWidget;

class ConnectionDirectory : public QObject {
    Q_OBJECT
public:
    // `api` must outlive the calls made through this object.
    explicit ConnectionDirectory(AssistantApi &api, QObject *parent = nullptr);

    // Starts the load unless one is cached, and returns the cached one: every caller until it ends
    // shares one request. Never fails: a failed load is forgotten, so the next call tries again, and
    // the names stay as they were. A successful load is never repeated here.
    QFuture<void> ensureLoaded();
    // Replaces the names with those of `connections` (a later entry for a server wins) and notifies.
    void update(const QList<Connection> &connections);
    // The stored name when it is not empty, else the identifier itself (the empty text for none).
    QString nameOf(const std::optional<QString> &serverId) const;

    // The name through the directory published for `view` (Scope<ConnectionDirectory>): starts
    // ensureLoaded without waiting and answers at once, so before the load ends that is the
    // identifier. The view is repainted when the names change; a view that keeps the text in a
    // child widget connects to changed() itself. Without a directory: the identifier.
    static QString nameIn(QWidget *view, const std::optional<QString> &serverId);

    void dispose();
    bool isDisposed() const { return disposed_; }

signals:
    void changed();

private:
    QPointer<AssistantApi> api_;
    QHash<QString, QString> names_;
    std::optional<QFuture<void>> load_;
    bool disposed_ = false;
};

#pragma once
// The state of the connections page: the connections the service lists, connecting in the browser,
// disconnecting, and the result of a connection that came back through the application's link.

#include "nembrix_ai/api/assistant_api.h"
#include "nembrix_ai/api/connection.h"
#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/features/connections/connection_directory.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <optional>

// The address of a connection's connect page, only when it is an absolute https address with a host;
// anything else from the service counts as no address (no connect button, nothing opened).
std::optional<QUrl> connectAddressOf(const Connection &connection);

// connect() and disconnect() hide QObject's on purpose, as the page's actions are named; reach the
// signal functions as QObject::connect.
class ConnectionsController : public QObject {
    Q_OBJECT
public:
    // Opens an address in the user's browser; true when it could.
    using LinkOpener = std::function<QCoro::Task<bool>(QUrl)>;

    // `api` must outlive the calls made through this object. `directory` (may be null) is fed every
    // fresh list; `hub` (may be null) gives the returning links and the default link opener.
    ConnectionsController(AssistantApi &api, ConnectionDirectory *directory, AppServices *hub,
                          QObject *parent = nullptr);

    void setLinkOpener(LinkOpener opener) { opener_ = std::move(opener); }

    QList<Connection> items() const { return items_; } // never changes once returned
    bool loading() const { return loading_; }
    // The failure of the last refresh, connect or disconnect.
    std::exception_ptr error() const { return error_; }
    // The server whose connect or disconnect is running.
    const std::optional<QString> &busyServer() const { return busyServer_; }
    // A returning link to show once; the page calls returnShown() when it takes it.
    const std::optional<ConnectionReturn> &pendingReturn() const { return pendingReturn_; }
    bool isDisposed() const { return disposed_; }

    // Lists the connections and feeds the directory; never fails (a failure is kept in error()).
    QCoro::Task<> refresh();
    // Lists the connections again and opens the server's connect address; true when the browser
    // opened it. False without a usable address, or when listing or opening failed (kept in error()).
    QCoro::Task<bool> connect(QString server);
    // Ends the connection on the service and lists anew; never fails (a failure is kept in error()).
    QCoro::Task<> disconnect(QString server);
    // The first listed non-empty name of the server, else the directory's name, else the identifier.
    QString nameOf(const QString &serverId) const;
    // Clears pendingReturn without notifying.
    void returnShown() { pendingReturn_.reset(); }

    void dispose();

signals:
    void changed();

private:
    QCoro::Task<> onReturn(ConnectionReturn taken);
    void notify();
    // Shows a read's list unless a read started after it was shown already; true if shown.
    bool takeListing(int ticket, const QList<Connection> &listed);

    QPointer<AssistantApi> api_;
    QPointer<ConnectionDirectory> directory_;
    QPointer<AppServices> hub_;
    LinkOpener opener_;
    QMetaObject::Connection returns_;
    QList<Connection> items_;
    int startedListings_ = 0; // reads of the list, numbered as they start
    int shownListing_ = 0;    // the number of the read items_ comes from
    int refreshing_ = 0;
    bool loading_ = false;
    std::exception_ptr error_;
    std::optional<QString> busyServer_;
    std::optional<ConnectionReturn> pendingReturn_;
    bool disposed_ = false;
};

#pragma once
// The connections page: every connection the service offers, with connect (in the browser),
// reconnect and disconnect, a spinner on the row whose action runs, and one snack bar for each
// connection that comes back through the application's link while the page is open.

#include <QList>
#include <QPointer>
#include <QWidget>

class AppServices;
class ConnectionDirectory;
class ConnectionsController;
class QVBoxLayout;
class QLabel;
namespace toolkit {
class ListStateView;
}

class ConnectionsScreen : public QWidget {
    Q_OBJECT
public:
    // Makes its controller from the hub (its client, its returning links and its link opener) and
    // `directory` (may be null), refreshes it at once and disposes it with the page. Both must
    // outlive the page.
    ConnectionsScreen(AppServices &hub, ConnectionDirectory *directory, QWidget *parent = nullptr);
    ~ConnectionsScreen() override;

    ConnectionsController *controller() const { return controller_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void showPendingReturn();
    void rebuildRows();
    QWidget *makeRow(int index);
    void connectServer(const QString &server);
    void disconnectServer(const QString &server, const QString &name);

    ConnectionsController *controller_;
    toolkit::ListStateView *states_;
    QWidget *list_;
    QLabel *error_;
    QVBoxLayout *rows_;
    bool narrow_ = false;
};

#pragma once
// One running Loomdesk per user: a second start hands its links to the first
// over a local socket that only this user can open, then exits.

#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace platform {

class DeepLinkRelay : public QObject {
    Q_OBJECT
public:
    enum class Role { primary, forwarded, failed };

    // `name` tells relays of different programs (and tests) apart.
    explicit DeepLinkRelay(QString name = QStringLiteral("loomdesk"), QObject* parent = nullptr);
    ~DeepLinkRelay() override;

    // Hands `links` to a running instance when there is one (forwarded: the
    // caller exits); otherwise starts listening for later starts (primary).
    Role claim(const QList<QUrl>& links, int connectMillis = 1000);

    // The socket's full path: in the per-user runtime folder when there is
    // one, else in a private folder of our own under the temporary folder.
    // Empty when that folder is not ours (claim() then fails).
    const QString& socketPath() const { return path_; }

    // The folder for the socket: `runtimeFolder` when there is one, else "loomdesk-<uid>" under
    // `tempFolder`, made private; empty when that one exists but is not ours (another owner,
    // or a link).
    static QString socketFolder(const QString& runtimeFolder, const QString& tempFolder);

    // Longest link accepted from another start; longer lines are dropped.
    static constexpr qsizetype kMaxLinkBytes = 16 * 1024;

    // Only the application's own links are worth handing on.
    static QList<QUrl> linksFromArguments(const QStringList& arguments, const QString& scheme);

    // Also takes the links the system hands to the running program as open
    // requests (QEvent::FileOpen: how macOS delivers a clicked link, at launch
    // and later) and reports those of `scheme` as linkReceived.
    void watchOpenRequests(QObject* application, const QString& scheme);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void linkReceived(const QUrl& link);

private:
    bool forward(const QList<QUrl>& links, int connectMillis);
    bool listen();
    void accept();

    QString path_;
    QString openScheme_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace platform

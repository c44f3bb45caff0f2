#include "platform/deep_link_relay.h"

#include "platform/private_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

namespace platform {

namespace {

QString socketPathFor(const QString& name) {
    const QString folder = DeepLinkRelay::socketFolder(
        QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation), QDir::tempPath());
    if (folder.isEmpty()) return QString();
    return folder + QLatin1Char('/') + name + QStringLiteral(".links");
}

}  // namespace

DeepLinkRelay::DeepLinkRelay(QString name, QObject* parent) : QObject(parent), path_(socketPathFor(name)) {}

QString DeepLinkRelay::socketFolder(const QString& runtimeFolder, const QString& tempFolder) {
    if (!runtimeFolder.isEmpty()) return runtimeFolder;
    // No runtime folder: one of our own under the shared temporary folder, whose name anybody
    // can guess. Another user's folder or a link there would let them take the links.
    const QString folder = tempFolder + QStringLiteral("/loomdesk-%1").arg(::getuid());
    if (makePrivateFolder(folder)) return QString();
    return folder;
}

DeepLinkRelay::~DeepLinkRelay() = default;

QList<QUrl> DeepLinkRelay::linksFromArguments(const QStringList& arguments, const QString& scheme) {
    QList<QUrl> links;
    for (const QString& argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && url.scheme().compare(scheme, Qt::CaseInsensitive) == 0) links << url;
    }
    return links;
}

void DeepLinkRelay::watchOpenRequests(QObject* application, const QString& scheme) {
    openScheme_ = scheme;
    if (application) application->installEventFilter(this);
}

bool DeepLinkRelay::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FileOpen && !openScheme_.isEmpty()) {
        const QUrl url = static_cast<QFileOpenEvent*>(event)->url();
        if (url.isValid() && url.scheme().compare(openScheme_, Qt::CaseInsensitive) == 0) {
            emit linkReceived(url);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

DeepLinkRelay::Role DeepLinkRelay::claim(const QList<QUrl>& links, int connectMillis) {
    if (path_.isEmpty()) return Role::failed;
    if (forward(links, connectMillis)) return Role::forwarded;
    if (listen()) return Role::primary;
    // Another start may have won the race to listen; hand the links to it.
    if (forward(links, connectMillis)) return Role::forwarded;
    return Role::failed;
}

bool DeepLinkRelay::forward(const QList<QUrl>& links, int connectMillis) {
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(connectMillis)) return false;
    QByteArray payload;
    for (const QUrl& link : links) payload += link.toEncoded() + '\n';
    if (!payload.isEmpty()) {
        socket.write(payload);
        while (socket.bytesToWrite() > 0)
            if (!socket.waitForBytesWritten(connectMillis)) break;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(connectMillis);
    return true;
}

bool DeepLinkRelay::listen() {
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_.get(), &QLocalServer::newConnection, this, &DeepLinkRelay::accept);
    if (server_->listen(path_)) return true;
    // A socket left behind by a crash answers nobody: take its place.
    if (server_->serverError() == QAbstractSocket::AddressInUseError) {
        QLocalSocket probe;
        probe.connectToServer(path_);
        if (probe.waitForConnected(200)) return false;
        QLocalServer::removeServer(path_);
        if (server_->listen(path_)) return true;
    }
    server_.reset();
    return false;
}

void DeepLinkRelay::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            qsizetype end;
            while ((end = buffer->indexOf('\n')) >= 0) {
                const QByteArray line = buffer->left(end).trimmed();
                buffer->remove(0, end + 1);
                if (line.size() > kMaxLinkBytes) continue;
                const QUrl link = QUrl::fromEncoded(line, QUrl::StrictMode);
                if (link.isValid() && !link.scheme().isEmpty()) emit linkReceived(link);
            }
            // A line without end that is already too long is dropped whole.
            if (buffer->size() > kMaxLinkBytes) socket->abort();
        });
    }
}

}  // namespace platform

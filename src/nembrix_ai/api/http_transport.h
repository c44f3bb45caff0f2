#pragma once
// The application's transport for the kit's API client, over one QNetworkAccessManager.

#include "nembrix_kit/api/nembrix_http.h"

#include <QCoroTask>
#include <QNetworkRequest>
#include <QObject>
#include <QNetworkAccessManager>
#include <QPointer>

class QNetworkReply;

class HttpTransport : public QObject {
    Q_OBJECT
public:
    // Uses `manager` when given (it must outlive the transport), else makes its own.
    explicit HttpTransport(QNetworkAccessManager *manager = nullptr, QObject *parent = nullptr);

    QNetworkAccessManager *manager() const { return manager_; }

    // The callback for NembrixApiClient. It refers to this object, which must outlive the client.
    NembrixTransport transport();

    // Sends one request and reads the whole reply. Every reply with an HTTP status is a
    // response (redirects are not followed); no status at all throws NembrixTransportException.
    // An upload goes out as multipart/form-data, encoded anew on every send (a file part named
    // by path is read then); the request's own Content-Type is dropped for it. The request's
    // abort signal aborts the reply (the connection is closed, an upload stops sending). A body
    // that announces or reaches more than the request's maxReplyBytes is aborted there and throws
    // NembrixReplyTooLarge.
    QCoro::Task<NembrixResponse> send(NembrixRequest request);

    // The request that `send` hands the manager: method, URL and headers exactly as given.
    static QNetworkRequest networkRequest(const NembrixRequest &request);

private:
    QNetworkReply *start(const NembrixRequest &request);

    QPointer<QNetworkAccessManager> manager_;
};

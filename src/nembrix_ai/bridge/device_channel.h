#pragma once
// The device-call endpoints of the assistant service, sent with the device token.

#include "nembrix_ai/bridge/device_call.h"
#include "nembrix_ai/bridge/device_credentials.h"
#include "nembrix_kit/api/nembrix_api_client.h"
#include "toolkit/json.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>

class DeviceChannel {
public:
    // `apiBase` is the service site's /api base. The client has no renewal and
    // never resends after new terms: a refused device token is only a failed call.
    // `credentials` must outlive the channel.
    DeviceChannel(const QString &apiBase, DeviceCredentials &credentials, NembrixTransport transport,
                  NembrixApiClient::LanguageCallback language = {});
    virtual ~DeviceChannel();

    NembrixApiClient *client() const { return client_.get(); }

    // Every identifier is sent as one path segment; an empty, "." or ".." one
    // throws NembrixArgumentError before anything is sent. A NembrixApiException
    // carries the code and message of the service's {"error": {...}} body.
    virtual QCoro::Task<QList<DeviceCall>> calls(QString deviceId);
    // False when another claim won (409).
    virtual QCoro::Task<bool> claim(QString callId);
    virtual QCoro::Task<> postResult(QString callId, QString nonce, bool ok, QString content);
    virtual QCoro::Task<> heartbeat(QString deviceId);
    virtual QCoro::Task<> putServers(QString deviceId, Json servers);

    // The calls of a poll answer: a list, or a map whose "calls" is a list;
    // anything else is none. Items that are not maps are skipped.
    static QList<DeviceCall> readCalls(const Json &answer);
    // The exception with the nested error's code, message and field errors lifted up.
    static NembrixApiException normalize(NembrixApiException error);

protected:
    DeviceChannel(); // for test doubles that send nothing

private:
    QCoro::Task<Json> send(QString method, QString path, NembrixBody body = {});

    std::unique_ptr<NembrixApiClient> client_;
};

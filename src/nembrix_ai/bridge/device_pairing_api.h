#pragma once
// The two calls of the assistant interface that pair and unpair this computer.
// They are sent with the user's own credential; the assistant client implements them.

#include "toolkit/json.h"

#include <QCoroTask>
#include <QString>

class DevicePairingApi {
public:
    virtual ~DevicePairingApi() = default;
    // POST /assistant/devices {"name", "platform": "windows"}: the unwrapped answer as it came.
    virtual QCoro::Task<Json> registerDevice(QString name) = 0;
    // DELETE /assistant/devices/{id}
    virtual QCoro::Task<> deleteDevice(QString id) = 0;
};

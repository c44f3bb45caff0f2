#pragma once
// One tool call that the service queued for this device.

#include "toolkit/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

struct DeviceCall {
    QString id;
    QString server;
    QString tool;
    QString nonce;
    Json arguments = Json::object();
    std::optional<QDateTime> expiresAt;

    // Never throws: missing texts read as empty, non-map arguments as an empty
    // map, an unreadable expiry as none.
    static DeviceCall fromJson(const Json &value);
};

// What the device answers to one call.
struct DeviceCallAnswer {
    bool ok = false;
    QString content;

    bool operator==(const DeviceCallAnswer &other) const = default;
};

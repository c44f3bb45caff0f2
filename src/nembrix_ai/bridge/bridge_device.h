#pragma once
// The computer as the service knows it once paired.

#include "toolkit/json.h"

#include <QString>

struct BridgeDevice {
    QString id;
    QString name;
    QString platform;

    // Each member's text form; a missing one reads as empty.
    static BridgeDevice fromJson(const Json &value);
    // {"id", "name", "platform"}
    Json toJson() const;

    bool operator==(const BridgeDevice &other) const = default;
};

#include "nembrix_ai/bridge/bridge_device.h"

#include "nembrix_ai/api/tolerant_json.h"

BridgeDevice BridgeDevice::fromJson(const Json &value) {
    BridgeDevice device;
    device.id = tolerant::str(tolerant::at(value, "id"));
    device.name = tolerant::str(tolerant::at(value, "name"));
    device.platform = tolerant::str(tolerant::at(value, "platform"));
    return device;
}

Json BridgeDevice::toJson() const {
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["name"] = name.toStdString();
    json["platform"] = platform.toStdString();
    return json;
}

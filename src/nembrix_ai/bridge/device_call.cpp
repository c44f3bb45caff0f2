#include "nembrix_ai/bridge/device_call.h"

#include "nembrix_ai/api/tolerant_json.h"

DeviceCall DeviceCall::fromJson(const Json &value) {
    DeviceCall call;
    call.id = tolerant::str(tolerant::at(value, "id"));
    call.server = tolerant::str(tolerant::at(value, "server"));
    call.tool = tolerant::str(tolerant::at(value, "tool"));
    call.nonce = tolerant::str(tolerant::at(value, "nonce"));
    if (const Json &arguments = tolerant::at(value, "arguments"); arguments.is_object()) call.arguments = arguments;
    call.expiresAt = tolerant::date(tolerant::at(value, "expires_at"));
    return call;
}

#include "nembrix_ai/bridge/device_credentials.h"

void DeviceCredentials::set(const std::optional<QString> &token) {
    if (!token || token->isEmpty()) credential_.reset();
    else credential_ = NembrixCredential::make(*token);
}

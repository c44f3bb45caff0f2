#pragma once
// The device token, as the credential that the device-call channel sends.
// It is kept apart from the user's session: nothing done with it ever renews,
// rejects or signs out the user's own credential.

#include "nembrix_kit/session/nembrix_credential.h"

#include <QString>

#include <optional>

class DeviceCredentials : public NembrixCredentialSource {
public:
    // None or an empty token clears it.
    void set(const std::optional<QString> &token);
    bool hasToken() const { return credential_ != nullptr; }

    NembrixCredentialPtr credential() const override { return credential_; }
    // A device token is never renewed.
    QCoro::Task<> credentialRefreshed(NembrixCredentialPtr, NembrixCredentialPtr) override { co_return; }
    // A refused device token only fails the call that sent it; the bridge shows
    // it as offline, and the user can pair again.
    QCoro::Task<> credentialRejected(NembrixCredentialPtr) override { co_return; }

private:
    NembrixCredentialPtr credential_;
};

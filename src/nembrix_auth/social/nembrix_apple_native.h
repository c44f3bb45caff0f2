#pragma once
// Sign in with Apple needs the system's own facility, which this desktop does not have:
// the adapter reports that it is unavailable.

#include "nembrix_auth/social/nembrix_social.h"

class NembrixAppleNative : public NembrixAppleAuthenticator {
public:
    QCoro::Task<NembrixAppleCredential> authenticate(QString rawNonce) override;
    QCoro::Task<bool> isAvailable() override;
    bool canSignIn() const override { return false; }
};

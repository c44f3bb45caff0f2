#include "nembrix_auth/social/nembrix_apple_native.h"

QCoro::Task<NembrixAppleCredential> NembrixAppleNative::authenticate(QString) {
    throw NembrixSocialException(NembrixSocialErrorKind::unavailable);
    co_return NembrixAppleCredential{};
}

QCoro::Task<bool> NembrixAppleNative::isAvailable() { co_return false; }

#include "nembrix_auth/social/nembrix_nonce.h"

#include <QCryptographicHash>

QString NembrixNonce::sha256OfString(const QString &text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

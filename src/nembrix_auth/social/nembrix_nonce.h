#pragma once

#include <QString>

class NembrixNonce {
public:
    // SHA-256 of the text's UTF-8 bytes as 64 lower-case hexadecimal digits.
    static QString sha256OfString(const QString &text);
};

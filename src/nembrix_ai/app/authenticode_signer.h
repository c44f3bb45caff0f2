#pragma once
// The signer of a Windows executable, read with the system's own trust check.

#include <QString>

#include <optional>

// The upper-case SHA-1 thumbprint of the certificate that signed the file at
// `path`, only when its Authenticode signature verifies against the system's
// trusted roots; none otherwise, and always none off Windows.
std::optional<QString> authenticodeSigner(const QString &path);

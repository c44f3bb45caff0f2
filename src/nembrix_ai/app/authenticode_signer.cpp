#include "nembrix_ai/app/authenticode_signer.h"

#if !defined(_WIN32)
// No Authenticode here: nothing counts as signed.
std::optional<QString> authenticodeSigner(const QString &) { return std::nullopt; }
#endif

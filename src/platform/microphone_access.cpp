/*
 * Answers yes at once on every system other than macOS.
 */
#include "platform/microphone_access.h"

#include <QtGlobal>

namespace platform {

#ifndef Q_OS_MACOS
QCoro::Task<bool> systemMicrophoneAccess() {
    co_return true;
}
#endif

} // namespace platform

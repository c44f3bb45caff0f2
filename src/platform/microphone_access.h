#pragma once
// Whether the microphone may be used, as the system decides. macOS keeps a
// per-application permission and asks the user the first time; the other
// desktops have none, and a missing microphone shows when recording starts.

#include <QCoroTask>

#include <functional>

namespace platform {

// Yields the answer on the UI thread; may wait for the user.
using MicrophoneAccess = std::function<QCoro::Task<bool>()>;

QCoro::Task<bool> systemMicrophoneAccess();

} // namespace platform

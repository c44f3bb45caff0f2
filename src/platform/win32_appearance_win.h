#pragma once
// The appearance settings of Windows that only Win32 reads, in plain Win32 so
// that they can be checked without Qt.

namespace win32_appearance {

// Whether the system animates inside windows; off when the user asked for less motion.
bool clientAreaAnimation();
// Whether `msg` (a Win32 MSG) announces a change of the system's settings.
bool isSettingChange(const void *msg);

} // namespace win32_appearance

#pragma once
// The appearance settings of macOS and Windows, read from the system.

#include "platform/system_appearance.h"

#include <functional>

class QObject;

namespace platform::native_appearance {

AppearancePreferences read();
// Reports the changes the system announces that Qt's theme notice leaves out
// (the motion setting); the returned object stops when deleted. May return null.
QObject *watch(std::function<void()> changed);

} // namespace platform::native_appearance

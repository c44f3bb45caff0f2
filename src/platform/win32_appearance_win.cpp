#include "platform/win32_appearance_win.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace win32_appearance {

bool clientAreaAnimation() {
    BOOL on = TRUE;
    if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &on, 0)) return true;
    return on != FALSE;
}

bool isSettingChange(const void *msg) {
    const MSG *m = static_cast<const MSG *>(msg);
    return m && m->message == WM_SETTINGCHANGE;
}

} // namespace win32_appearance

#include "nembrix_ai/features/desktop/win32_hot_key_win.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace win32_hot_key {

namespace {

Failure lastFailure() {
    Failure f;
    f.code = GetLastError();
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        f.code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length > 0 && buffer) {
        f.message.assign(buffer, length);
        // The system ends its texts with a line break.
        while (!f.message.empty() && (f.message.back() == L'\n' || f.message.back() == L'\r' ||
                                      f.message.back() == L' '))
            f.message.pop_back();
    }
    if (buffer) LocalFree(buffer);
    return f;
}

UINT nativeModifiers(unsigned modifiers) {
    UINT m = MOD_NOREPEAT;
    if (modifiers & alt) m |= MOD_ALT;
    if (modifiers & ctrl) m |= MOD_CONTROL;
    if (modifiers & shift) m |= MOD_SHIFT;
    return m;
}

UINT nativeKey(Key key) {
    switch (key) {
    case Key::space:
        return VK_SPACE;
    }
    return VK_SPACE;
}

} // namespace

std::optional<Failure> registerHotKey(int id, unsigned modifiers, Key key) {
    if (RegisterHotKey(nullptr, id, nativeModifiers(modifiers), nativeKey(key))) return std::nullopt;
    return lastFailure();
}

std::optional<Failure> unregisterHotKey(int id) {
    if (UnregisterHotKey(nullptr, id)) return std::nullopt;
    return lastFailure();
}

bool isHotKeyMessage(const void* msg, int id) {
    const MSG* m = static_cast<const MSG*>(msg);
    return m && m->hwnd == nullptr && m->message == WM_HOTKEY && static_cast<int>(m->wParam) == id;
}

std::string toUtf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                            nullptr);
    return out;
}

} // namespace win32_hot_key

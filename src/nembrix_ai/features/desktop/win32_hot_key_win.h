#pragma once
// The system-wide shortcut on Windows, in plain Win32 so that it can be
// checked without Qt. Registered for the calling thread: its WM_HOTKEY
// messages arrive in that thread's queue.

#include <optional>
#include <string>

namespace win32_hot_key {

// Modifier bits, the same as quick_ask_shortcut::Modifier.
enum Modifier : unsigned { alt = 1u << 0, ctrl = 1u << 1, shift = 1u << 2 };
enum class Key { space };

struct Failure {
    unsigned long code = 0;
    std::wstring message; // the system's text for the code; may be empty
};

// Registers `id`; key repeats while held do not fire again.
std::optional<Failure> registerHotKey(int id, unsigned modifiers, Key key);
std::optional<Failure> unregisterHotKey(int id);
// Whether `msg` (a Win32 MSG) is the WM_HOTKEY of `id`.
bool isHotKeyMessage(const void* msg, int id);
// UTF-8 form of a system text.
std::string toUtf8(const std::wstring& text);

} // namespace win32_hot_key

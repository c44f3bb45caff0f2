#pragma once
// The one modifier that makes a key a shortcut of the application: Command on
// macOS, Ctrl on Linux and Windows (where the Super/Windows key belongs to the
// desktop). The other of the two never stands in for it, and a key that carries
// both is no shortcut of ours (Ctrl+Command chords are the system's on macOS).
// Shift and Alt are left to the caller. Every shortcut check goes through here.

#include <QString>
#include <Qt>

class QKeyEvent;

namespace toolkit {

// The Qt modifier bit of the platform's shortcut key. Qt reports Command as
// Control on macOS unless Qt::AA_MacDontSwapCtrlAndMeta is set; both are followed.
Qt::KeyboardModifier shortcutModifier();
// The bit that never stands in for it.
Qt::KeyboardModifier nonShortcutModifier();

// Whether `modifiers` hold the shortcut modifier and not the other one.
bool hasShortcutModifier(Qt::KeyboardModifiers modifiers);
bool hasShortcutModifier(const QKeyEvent &event);

// The key's name for tool tips: "⌘" on macOS, elsewhere `ctrl`, the name the language's keyboards
// give Ctrl ("Strg" in German).
QString shortcutModifierLabel(const QString &ctrl = QStringLiteral("Ctrl"));

} // namespace toolkit

#pragma once

#include <QList>
#include <QString>
#include <Qt>

#include <optional>

// The key combinations offered for the quick-ask shortcut, in the order the
// settings list them.
enum class QuickAskShortcut { altSpace, ctrlSpace, ctrlShiftSpace, ctrlAltSpace };

namespace quick_ask_shortcut {

// Modifier bits of a shortcut, independent of any platform's own values.
enum Modifier : unsigned { alt = 1u << 0, ctrl = 1u << 1, shift = 1u << 2 };

struct Info {
    QString label;      // shown to the user, e.g. "Ctrl+Space"
    QString identifier; // stored, e.g. "ctrl+space"
    unsigned modifiers; // Modifier bits
    Qt::Key key;        // the non-modifier key
    Qt::KeyboardModifiers qtModifiers;
};

const Info& info(QuickAskShortcut shortcut);
inline QString label(QuickAskShortcut s) { return info(s).label; }
inline QString identifier(QuickAskShortcut s) { return info(s).identifier; }
// Every value in enumeration order.
QList<QuickAskShortcut> all();
// The shortcut with this identifier (case and surrounding blanks ignored).
std::optional<QuickAskShortcut> fromIdentifier(const QString& identifier);

} // namespace quick_ask_shortcut

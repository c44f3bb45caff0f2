#include "nembrix_ai/features/desktop/quick_ask_shortcut.h"

#include <array>

namespace quick_ask_shortcut {

namespace {
const std::array<Info, 4>& table() {
    static const std::array<Info, 4> entries{{
        {QStringLiteral("Alt+Space"), QStringLiteral("alt+space"), alt, Qt::Key_Space, Qt::AltModifier},
        {QStringLiteral("Ctrl+Space"), QStringLiteral("ctrl+space"), ctrl, Qt::Key_Space,
         Qt::ControlModifier},
        {QStringLiteral("Ctrl+Shift+Space"), QStringLiteral("ctrl+shift+space"), ctrl | shift,
         Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier},
        {QStringLiteral("Ctrl+Alt+Space"), QStringLiteral("ctrl+alt+space"), ctrl | alt, Qt::Key_Space,
         Qt::ControlModifier | Qt::AltModifier},
    }};
    return entries;
}
} // namespace

const Info& info(QuickAskShortcut shortcut) { return table()[static_cast<std::size_t>(shortcut)]; }

QList<QuickAskShortcut> all() {
    return {QuickAskShortcut::altSpace, QuickAskShortcut::ctrlSpace, QuickAskShortcut::ctrlShiftSpace,
            QuickAskShortcut::ctrlAltSpace};
}

std::optional<QuickAskShortcut> fromIdentifier(const QString& identifier) {
    const QString wanted = identifier.trimmed().toLower();
    for (QuickAskShortcut s : all())
        if (info(s).identifier == wanted) return s;
    return std::nullopt;
}

} // namespace quick_ask_shortcut

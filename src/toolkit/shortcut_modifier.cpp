/*
 * Both modifier functions ask commandIsMeta() on every call and pick opposite bits from its
 * answer, so the two always differ and no cached state can fall behind the attribute.
 */
#include "toolkit/shortcut_modifier.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace toolkit {

namespace {
bool commandIsMeta() {
#ifdef Q_OS_MACOS
    return QCoreApplication::testAttribute(Qt::AA_MacDontSwapCtrlAndMeta);
#else
    return false;
#endif
}
} // namespace

Qt::KeyboardModifier shortcutModifier() {
    return commandIsMeta() ? Qt::MetaModifier : Qt::ControlModifier;
}

Qt::KeyboardModifier nonShortcutModifier() {
    return commandIsMeta() ? Qt::ControlModifier : Qt::MetaModifier;
}

bool hasShortcutModifier(Qt::KeyboardModifiers modifiers) {
    // Other bits do not matter: off macOS, Ctrl+Shift passes and Ctrl+Meta fails.
    return modifiers.testFlag(shortcutModifier()) && !modifiers.testFlag(nonShortcutModifier());
}

bool hasShortcutModifier(const QKeyEvent &event) {
    return hasShortcutModifier(event.modifiers());
}

QString shortcutModifierLabel(const QString &ctrl) {
#ifdef Q_OS_MACOS
    Q_UNUSED(ctrl);
    return QStringLiteral("\u2318");
#else
    return ctrl;
#endif
}

} // namespace toolkit

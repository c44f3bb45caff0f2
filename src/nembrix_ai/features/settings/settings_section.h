#pragma once
// The sections of the settings screen, in the order they are listed, and what each shows.

#include <QList>
#include <QString>

class AppStrings;
class QWidget;

enum class SettingsSection { account, assistant, appearance, desktop, desktopBridge };

// "account", "assistant", "appearance", "desktop", "desktopBridge": the end of the views' keys.
QString settingsSectionName(SettingsSection section);
QString settingsSectionLabel(const AppStrings &strings, SettingsSection section);
QString settingsSectionIcon(SettingsSection section);

// The sections present for `context`, in order: account, assistant and appearance always; desktop
// where the hub has an updater or a desktop controller; the desktop bridge where a device service
// is published.
QList<SettingsSection> settingsSectionsOf(const QWidget *context);

// The content of one section; it reads what it needs from `parent`'s surroundings.
QWidget *makeSettingsSectionContent(SettingsSection section, QWidget *parent);

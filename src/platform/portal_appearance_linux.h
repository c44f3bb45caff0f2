#pragma once
// The desktop's appearance through the desktop portal's settings on the
// session bus: "color-scheme" and "reduced-motion" of org.freedesktop.appearance
// and GNOME's "enable-animations", read once and then followed by the portal's
// SettingChanged signal. Everything is asynchronous: until the portal answers
// (or when there is none) nothing is preferred.

#include "platform/system_appearance.h"

#include <QDBusConnection>
#include <QSet>
#include <QString>

class QDBusVariant;

namespace platform {

class PortalAppearanceSource : public AppearanceSource {
    Q_OBJECT
public:
    static inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

    // `service` is the portal's bus name (a test's fake has one of its own).
    explicit PortalAppearanceSource(QDBusConnection bus, QString service = portalService, QObject *parent = nullptr);

    AppearancePreferences preferences() const override;

private slots:
    void settingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void read(const QString &group, const QString &key);
    // Returns whether the value was one of ours and changed what is known.
    bool take(const QString &group, const QString &key, const QVariant &value);

    QDBusConnection bus_;
    QString service_;
    std::optional<uint> colorScheme_;   // 0 none, 1 dark, 2 light
    std::optional<uint> reducedMotion_; // 0 none, 1 reduce
    std::optional<bool> animations_;    // GNOME's switch
    // Settings a signal told about: an older answer to the first read does not undo them.
    QSet<QString> signalled_;
};

} // namespace platform

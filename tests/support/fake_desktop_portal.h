#pragma once
// A stand-in for the desktop portal's settings interface, served on a bus
// connection of its own (in the test's private session bus) under a unique
// name, so that tests running side by side never meet. Settings it does not
// hold are answered with the portal's "not found" error.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

class FakeDesktopPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    FakeDesktopPortal();
    ~FakeDesktopPortal() override;

    // False when there is no session bus to serve on.
    bool isServing() const { return serving_; }
    // The name to hand to PortalAppearanceSource.
    QString service() const { return bus_.baseService(); }

    // Sets a value as the portal holds it; `announce` also emits the change signal.
    void set(const QString &group, const QString &key, const QVariant &value, bool announce = true);
    int reads() const { return reads_; }

public slots:
    QDBusVariant Read(const QString &group, const QString &key);

signals:
    void SettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    QDBusConnection bus_;
    bool serving_ = false;
    QHash<QString, QVariant> values_;
    int reads_ = 0;
};

#include "support/fake_desktop_portal.h"

#include <QUuid>

namespace {
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
}

FakeDesktopPortal::FakeDesktopPortal()
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                         QStringLiteral("fake-portal-") + QUuid::createUuid().toString(QUuid::Id128))) {
    serving_ = bus_.isConnected() &&
               bus_.registerObject(portalPath, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
}

FakeDesktopPortal::~FakeDesktopPortal() {
    if (bus_.isConnected()) bus_.unregisterObject(portalPath);
    QDBusConnection::disconnectFromBus(bus_.name());
}

void FakeDesktopPortal::set(const QString &group, const QString &key, const QVariant &value, bool announce) {
    values_.insert(group + QLatin1Char('/') + key, value);
    if (announce) emit SettingChanged(group, key, QDBusVariant(value));
}

QDBusVariant FakeDesktopPortal::Read(const QString &group, const QString &key) {
    ++reads_;
    const QString id = group + QLatin1Char('/') + key;
    if (!values_.contains(id)) {
        sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Requested setting not found"));
        return {};
    }
    // The older Read wraps the value in one more variant.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(values_.value(id))));
}

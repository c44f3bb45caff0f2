/*
 * Keeps the desktop's appearance settings up to date from the portal over D-Bus. The constructor
 * subscribes to the change signal and then sends three asynchronous reads; answers and signals
 * both pass through take(), which stores the value and tells whether it differs, so changed() is
 * emitted only for real differences. preferences() derives its result from the three stored
 * values, each of which stays empty until something is known.
 */
#include "platform/portal_appearance_linux.h"

#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>

namespace platform {

namespace {

const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString gnomeGroup = QStringLiteral("org.gnome.desktop.interface");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString reducedMotionKey = QStringLiteral("reduced-motion");
const QString animationsKey = QStringLiteral("enable-animations");

// The portal's older Read wraps the value in one more variant than ReadOne and the signal.
QVariant unwrap(QVariant value) {
    // A reply holding variant(variant(1)) takes two turns to reach 1, while a plain value takes
    // none. The limit of four bounds the work on deeply nested input.
    for (int depth = 0; depth < 4 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

// A value that does not convert to a number counts as not known, rather than as 0.
std::optional<uint> asUnsigned(const QVariant &value) {
    bool ok = false;
    const uint n = value.toUInt(&ok);
    if (!ok) return std::nullopt;
    return n;
}

} // namespace

PortalAppearanceSource::PortalAppearanceSource(QDBusConnection bus, QString service, QObject *parent)
    : AppearanceSource(parent), bus_(std::move(bus)), service_(std::move(service)) {
    if (!bus_.isConnected()) return;
    // QtDBus knows its own types only once something asked for one: before that, a slot taking a
    // QDBusVariant cannot be connected.
    (void)QDBusMetaType::typeToSignature(QMetaType::fromType<QDBusVariant>());
    // Connected before the reads are sent, so a change made while they are under way is not
    // missed.
    bus_.connect(service_, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(settingChanged(QString, QString, QDBusVariant)));
    read(appearanceGroup, colorSchemeKey);
    read(appearanceGroup, reducedMotionKey);
    read(gnomeGroup, animationsKey);
}

AppearancePreferences PortalAppearanceSource::preferences() const {
    AppearancePreferences out;
    // Any other value, including 0 and none at all, leaves dark at its default.
    if (colorScheme_ == 1u) out.dark = true;
    else if (colorScheme_ == 2u) out.dark = false;
    // An empty optional equals neither 1 nor false, so unknown settings do not ask for reduced
    // motion. Either setting is enough: animations switched off reduce motion even when
    // reducedMotion_ is 0.
    out.reduceMotion = reducedMotion_ == 1u || animations_ == false;
    return out;
}

void PortalAppearanceSource::read(const QString &group, const QString &key) {
    QDBusMessage call = QDBusMessage::createMethodCall(service_, portalPath, settingsInterface, QStringLiteral("Read"));
    call << group << key;
    // Owned by this object, so an unanswered call's watcher goes away with it; an answered one
    // deletes itself in the handler.
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, group, key](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        // No portal, or a setting it does not know: that setting states nothing.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
        // If a signal reports 2 before a read answers 1, the stored 2 stays.
        if (signalled_.contains(group + QLatin1Char('/') + key)) return;
        if (take(group, key, unwrap(reply.arguments().constFirst()))) emit changed();
    });
}

void PortalAppearanceSource::settingChanged(const QString &group, const QString &key, const QDBusVariant &value) {
    // Recorded even when the value is unchanged, since the signal is still newer than a pending
    // read's answer.
    signalled_.insert(group + QLatin1Char('/') + key);
    if (take(group, key, unwrap(value.variant()))) emit changed();
}

bool PortalAppearanceSource::take(const QString &group, const QString &key, const QVariant &value) {
    if (group == appearanceGroup && key == colorSchemeKey) {
        const auto before = colorScheme_;
        // An unreadable value clears the old one, and that counts as a change if something was
        // known before.
        colorScheme_ = asUnsigned(value);
        return before != colorScheme_;
    }
    if (group == appearanceGroup && key == reducedMotionKey) {
        const auto before = reducedMotion_;
        reducedMotion_ = asUnsigned(value);
        return before != reducedMotion_;
    }
    if (group == gnomeGroup && key == animationsKey) {
        const auto before = animations_;
        // Only a true boolean is accepted; toBool() alone would also convert numbers and texts.
        animations_ = value.metaType() == QMetaType::fromType<bool>() ? std::optional<bool>(value.toBool())
                                                                        : std::nullopt;
        return before != animations_;
    }
    // The signal covers every setting of the portal, so others arrive here and are ignored.
    return false;
}

} // namespace platform

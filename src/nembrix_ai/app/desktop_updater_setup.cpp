#include "nembrix_ai/app/desktop_updater_setup.h"

DesktopUpdaterSetup DesktopUpdaterSetup::from(const QString &versionText, const QString &buildText,
                                              const QUrl &serviceSite) {
    DesktopUpdaterSetup setup;
    bool ok = false;
    const qint64 build = buildText.toLongLong(&ok, 10);
    setup.currentBuild = ok ? build : 0;
    setup.currentLabel = versionText + QLatin1Char('+') + QString::number(setup.currentBuild);
    QUrl manifest;
    manifest.setScheme(QStringLiteral("https"));
    manifest.setHost(serviceSite.host());
    manifest.setPath(QStringLiteral("/downloads/desktop/macos/latest.json"));
    setup.manifest = manifest;
    return setup;
}

QString DesktopUpdaterSetup::updatesFolder(const QString &temporaryFolder) {
    return temporaryFolder + QStringLiteral("/Loomdesk updates");
}

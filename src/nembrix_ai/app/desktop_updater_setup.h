#pragma once
// What the entry point gives the desktop updater where installers are fetched (macOS): the
// current build and label from the platform's version information, the manifest, the folder.

#include <QString>
#include <QUrl>

struct DesktopUpdaterSetup {
    qint64 currentBuild = 0;   // the build number; 0 when it is not a decimal integer
    QString currentLabel;      // "<version>+<build>"
    QUrl manifest;             // on the service site's host
    QString platform = QStringLiteral("macos");

    static DesktopUpdaterSetup from(const QString &versionText, const QString &buildText, const QUrl &serviceSite);
    // The folder named "Loomdesk updates" in `temporaryFolder`; made by the updater when it downloads.
    static QString updatesFolder(const QString &temporaryFolder);
};

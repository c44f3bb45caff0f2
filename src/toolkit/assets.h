#pragma once
// Where the application's own assets (fonts, bundled JavaScript) are found.

#include <QString>
#include <QStringList>

namespace toolkit {

// Folders searched for `subfolder` of the assets, in order: beside the program, then the
// source tree's assets folder (development builds).
QStringList assetFolders(const QString &subfolder);

} // namespace toolkit

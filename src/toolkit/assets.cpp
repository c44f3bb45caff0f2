#include "toolkit/assets.h"

#include <QCoreApplication>

namespace toolkit {

QStringList assetFolders(const QString &subfolder) {
    QStringList dirs;
    if (QCoreApplication::instance())
        dirs << QCoreApplication::applicationDirPath() + QStringLiteral("/assets/") + subfolder;
#ifdef LOOM_ASSETS_DIR
    dirs << QStringLiteral(LOOM_ASSETS_DIR "/") + subfolder;
#endif
    return dirs;
}

} // namespace toolkit

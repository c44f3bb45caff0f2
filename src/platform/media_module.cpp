#include "platform/media_module.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#if !defined(Q_OS_WIN)
#include <dlfcn.h>
#endif

namespace platform {

namespace {

MediaModule *loaded = nullptr;

// The folder of the application library, where the media library is built and installed beside it.
QString libraryFolder() {
#if !defined(Q_OS_WIN)
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&MediaModule::load), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
#endif
    return {};
}

} // namespace

MediaModule *MediaModule::load(QString *error) {
    if (loaded) return loaded;
    QLibrary library(QDir(libraryFolder()).filePath(QStringLiteral("AppMedia")));
    if (!library.load()) {
        library.setFileName(QStringLiteral("AppMedia")); // the loader's own search path
        if (!library.load()) {
            if (error) *error = library.errorString();
            return nullptr;
        }
    }
    // Never unloaded: what it made (speakers, recorders) may outlive any owner here.
    using Make = MediaModule *(*)();
    const auto make = reinterpret_cast<Make>(library.resolve("loomMediaModule"));
    if (!make) {
        if (error) *error = library.errorString();
        return nullptr;
    }
    loaded = make();
    return loaded;
}

bool MediaModule::isLoaded() {
    return loaded != nullptr;
}

} // namespace platform

#include "toolkit/module_library.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#if !defined(Q_OS_WIN)
#include <dlfcn.h>
#endif

namespace toolkit {

namespace {

// The folder of the application library, where the modules are built and installed beside it.
QString libraryFolder() {
#if !defined(Q_OS_WIN)
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&loadModuleFunction), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
#endif
    return {};
}

} // namespace

void *loadModuleFunction(const QString &name, const char *symbol, QString *error) {
    QLibrary library(QDir(libraryFolder()).filePath(name));
    if (!library.load()) {
        library.setFileName(name); // the loader's own search path
        if (!library.load()) {
            if (error) *error = library.errorString();
            return nullptr;
        }
    }
    // Never unloaded (QLibrary leaves a loaded library loaded): what it made may outlive any owner.
    void *function = reinterpret_cast<void *>(library.resolve(symbol));
    if (!function && error) *error = library.errorString();
    return function;
}

} // namespace toolkit

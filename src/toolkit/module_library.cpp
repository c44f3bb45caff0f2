#include "toolkit/module_library.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>

#if !defined(Q_OS_WIN)
#include <dlfcn.h>
#endif
#if defined(Q_OS_LINUX)
#include <sys/mman.h>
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

void dropCleanLibraryPages(const QStringList &names) {
#if defined(Q_OS_LINUX)
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly)) return;
    struct Mapping {
        quintptr from = 0, to = 0;
        bool candidate = false; // one of the libraries, not writable
        bool changed = false;   // holds a page of its own (copied on write)
    };
    QList<Mapping> clean;
    Mapping current;
    const auto finish = [&] {
        if (current.candidate && !current.changed) clean.append(current);
    };
    // Line by line: the whole file is a megabyte and more, not to be held at once.
    char buffer[1024];
    for (qint64 n; (n = smaps.readLine(buffer, sizeof buffer)) > 0;) {
        const QByteArray line = QByteArray::fromRawData(buffer, n).trimmed();
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        if (dash > 0 && space > dash && !line.endsWith(" kB") && !line.startsWith("VmFlags")) {
            finish();
            current = {};
            const QList<QByteArray> fields = line.simplified().split(' ');
            bool ok1 = false, ok2 = false;
            current.from = fields[0].left(dash).toULongLong(&ok1, 16);
            current.to = fields[0].mid(dash + 1).toULongLong(&ok2, 16);
            const QByteArray perms = fields.value(1);
            const QByteArray file = fields.size() >= 6 ? fields.last() : QByteArray();
            const QByteArray base = file.mid(file.lastIndexOf('/') + 1);
            bool named = false;
            for (const QString &name : names)
                named = named || base.startsWith("lib" + name.toLatin1() + ".so");
            current.candidate = ok1 && ok2 && named && perms.size() >= 4 && perms[1] == '-' && perms[3] == 'p';
            continue;
        }
        // Changed pages show as anonymous or dirty; a mapping with any is left whole.
        if ((line.startsWith("Anonymous:") || line.startsWith("Private_Dirty:") || line.startsWith("Shared_Dirty:")) &&
            line.split(':').value(1).trimmed().split(' ').value(0).toLongLong() != 0)
            current.changed = true;
    }
    finish();
    // Not writable and unchanged: dropping the pages of a private mapping brings back the file's
    // contents on the next access, which are what they held.
    for (const Mapping &m : clean) madvise(reinterpret_cast<void *>(m.from), m.to - m.from, MADV_DONTNEED);
#else
    Q_UNUSED(names);
#endif
}

} // namespace toolkit

#include "platform/private_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

#ifdef Q_OS_UNIX
namespace {

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace
#endif

std::optional<QString> makePrivateFolder(const QString& path) {
    if (path.isEmpty()) return QStringLiteral("no folder");
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(info.absoluteFilePath());
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return errnoText(errno);
    // O_NOFOLLOW: a link planted under the folder's name is refused, not followed. Everything
    // below is checked on the opened folder itself, so it cannot be swapped in between.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errnoText(errno);
    std::optional<QString> problem;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        problem = errnoText(errno);
    else if (st.st_uid != ::geteuid())
        problem = QStringLiteral("the folder belongs to another user");
    else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        problem = errnoText(errno);
    ::close(fd);
    return problem;
#else
    if (!QDir().mkpath(info.absoluteFilePath())) return QStringLiteral("cannot create the folder");
    return std::nullopt;
#endif
}

}  // namespace platform

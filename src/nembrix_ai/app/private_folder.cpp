#include "nembrix_ai/app/private_folder.h"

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

namespace {

#ifdef Q_OS_UNIX
[[noreturn]] void throwErrno(int error) {
    throw PrivateFolderError(QString::fromLocal8Bit(std::strerror(error)));
}
#endif

} // namespace

void ensurePrivateFolder(const QString &path) {
    if (path.isEmpty()) throw PrivateFolderError(QStringLiteral("no folder given"));
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(info.absoluteFilePath());
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) throwErrno(errno);
    // O_NOFOLLOW: a link planted under our folder's name is refused, not followed.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throwErrno(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int statError = errno;
        ::close(fd);
        throwErrno(statError);
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        throw PrivateFolderError(QStringLiteral("%1 belongs to another user").arg(info.fileName()));
    }
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        const int chmodError = errno;
        ::close(fd);
        throwErrno(chmodError);
    }
    ::close(fd);
#else
    if (!QDir().mkpath(info.absoluteFilePath()))
        throw PrivateFolderError(QStringLiteral("cannot create %1").arg(info.fileName()));
#endif
}

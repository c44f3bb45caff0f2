#include "nembrix_ai/api/attachment_rules.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString toString(AttachmentProblem problem) {
    switch (problem) {
    case AttachmentProblem::notImage: return QStringLiteral("notImage");
    case AttachmentProblem::tooLarge: return QStringLiteral("tooLarge");
    case AttachmentProblem::unreadable: return QStringLiteral("unreadable");
    }
    return QString();
}

QString AttachmentRejected::toString() const {
    return QStringLiteral("AttachmentRejected(%1)").arg(::toString(problem));
}

const char *AttachmentRejected::what() const noexcept {
    what_ = toString().toStdString();
    return what_.c_str();
}

std::optional<AttachmentProblem> AttachmentRules::check(const QString &fileName, qint64 byteSize) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    static const QStringList images{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                    QStringLiteral("webp"), QStringLiteral("gif")};
    if (!images.contains(extension)) return AttachmentProblem::notImage;
    if (byteSize > maxBytes) return AttachmentProblem::tooLarge;
    return std::nullopt;
}

QByteArray AttachmentRules::readFile(const QString &path) {
    // What a link points to is what would be read: its own name, kind and size decide.
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty()) throw AttachmentRejected(AttachmentProblem::unreadable);
    const QByteArray native = QFile::encodeName(target);
    struct stat seen {};
    if (::stat(native.constData(), &seen) != 0) throw AttachmentRejected(AttachmentProblem::unreadable);
    if (!S_ISREG(seen.st_mode)) throw AttachmentRejected(AttachmentProblem::notImage);
    if (const auto problem = check(QFileInfo(target).fileName(), seen.st_size)) throw AttachmentRejected(*problem);
    // Not blocking: a pipe put in the file's place meanwhile must not hold the caller.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw AttachmentRejected(AttachmentProblem::unreadable);
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw AttachmentRejected(AttachmentProblem::unreadable);
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) throw AttachmentRejected(AttachmentProblem::unreadable);
    if (!S_ISREG(opened.st_mode)) throw AttachmentRejected(AttachmentProblem::notImage);
    if (opened.st_size > maxBytes) throw AttachmentRejected(AttachmentProblem::tooLarge);
    // One byte past the limit is enough to know it is too large.
    QByteArray bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError) throw AttachmentRejected(AttachmentProblem::unreadable);
    if (bytes.size() > maxBytes) throw AttachmentRejected(AttachmentProblem::tooLarge);
    return bytes;
}

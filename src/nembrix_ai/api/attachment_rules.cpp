#include "nembrix_ai/api/attachment_rules.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

QString toString(AttachmentProblem problem) {
    switch (problem) {
    case AttachmentProblem::notImage: return QStringLiteral("notImage");
    case AttachmentProblem::tooLarge: return QStringLiteral("tooLarge");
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
    const QFileInfo info(path);
    if (!info.exists()) throw std::runtime_error(QStringLiteral("no such file: %1").arg(info.fileName()).toStdString());
    if (const auto problem = check(info.fileName(), info.size())) throw AttachmentRejected(*problem);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("cannot read %1: %2").arg(info.fileName(), file.errorString()).toStdString());
    // One byte past the limit is enough to know it is too large.
    QByteArray bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(
            QStringLiteral("cannot read %1: %2").arg(info.fileName(), file.errorString()).toStdString());
    if (bytes.size() > maxBytes) throw AttachmentRejected(AttachmentProblem::tooLarge);
    return bytes;
}

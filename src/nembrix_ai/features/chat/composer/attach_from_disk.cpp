/*
 * Feeds files from disk into a chat's attachments through one chain. pickAttachments asks for
 * pictures and passes the paths to attachDropped, which derives the names and awaits
 * attachFromDisk, where files are checked, read and handed over. The chat is held by QPointer
 * because it can be destroyed while a coroutine waits. The two name helpers at the end stand apart
 * from that chain.
 */
#include "nembrix_ai/features/chat/composer/attach_from_disk.h"

#include "nembrix_ai/api/attachment_rules.h"
#include "nembrix_ai/features/chat/composer/composer_chat.h"
#include "platform/file_selector_channel.h"
#include "toolkit/async.h"

#include <QTime>

#include <algorithm>
#include <stdexcept>

QCoro::Task<> attachFromDisk(QPointer<ComposerChat> chat, QList<DiskFile> files, UnreadableFile unreadable) {
    for (const DiskFile &file : files) {
        if (!chat) co_return;
        QByteArray bytes;
        std::optional<AttachmentProblem> problem;
        try {
            // The name it goes by first; then what the path leads to, measured before it is read.
            problem = AttachmentRules::check(file.name, 0);
            if (!problem) bytes = AttachmentRules::readFile(file.path);
        } catch (const AttachmentRejected &rejected) {
            problem = rejected.problem;
        } catch (const std::exception &) {
            problem = AttachmentProblem::unreadable;
        }
        // Only an unreadable file ends the run here; one refused for another reason still gets its
        // chip under `fail`. Files handed over earlier stay with the chat.
        if (problem == AttachmentProblem::unreadable && unreadable == UnreadableFile::fail)
            throw std::runtime_error(QStringLiteral("cannot read %1").arg(file.name).toStdString());
        if (problem) {
            chat->addRejectedAttachment(file.name, *problem);
            continue;
        }
        // The upload runs on while the next file is read.
        toolkit::fireAndForget(chat->attach(file.name, bytes));
    }
}

QCoro::Task<> attachDropped(QPointer<ComposerChat> chat, QStringList paths) {
    QList<DiskFile> files;
    // Without a "/" lastIndexOf gives -1, so mid(0) keeps the whole path as the name.
    for (const QString &path : paths) files.append(DiskFile{path.mid(path.lastIndexOf(QLatin1Char('/')) + 1), path});
    co_await attachFromDisk(chat, files);
}

QCoro::Task<> pickAttachments(QPointer<ComposerChat> chat) {
    const platform::FileSelectorChannel selector;
    const QStringList extensions{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                 QStringLiteral("webp"), QStringLiteral("gif")};
    const QStringList paths = co_await selector.openFiles(extensions, true);
    // The chat may have gone while the dialog was open.
    if (paths.isEmpty() || !chat) co_return;
    co_await attachDropped(chat, paths);
}

QString pastedImageName(const QTime &time) {
    return QStringLiteral("pasted-image-%1.png").arg(time.toString(QStringLiteral("HHmmss")));
}

QString baseNameOfPath(const QString &path) {
    // In "C:\dir/a.png" the cuts are 2 and 6; the larger leaves "a.png".
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

#pragma once
// Files from disk into a chat's pending attachments: picked in the file dialog,
// dropped on the chat or pasted as a file list. Each file is measured and checked
// against the attachment rules before a byte of it is read, so a huge or foreign
// file never reaches memory; a refused or unreadable one becomes a rejected chip.

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

class ComposerChat;
class QTime;

struct DiskFile {
    QString name; // what the attachment is called and what the rules check
    QString path; // where its bytes are read
    bool operator==(const DiskFile &) const = default;
};

// What attachFromDisk does with a file that cannot be opened or read: a rejected chip
// and on to the next file (a drop, a pick), or a failure that ends the run (a paste,
// which then pastes text instead).
enum class UnreadableFile { reject, fail };

// One file after the other, in order: measured, checked, then read and handed to
// the chat, whose upload runs on while the next file is read. A link is judged by
// what it points to. A refused file becomes a rejected chip with its reason, and the
// files after it are still attached; an unreadable one as `unreadable` says.
QCoro::Task<> attachFromDisk(QPointer<ComposerChat> chat, QList<DiskFile> files,
                             UnreadableFile unreadable = UnreadableFile::reject);

// Every dropped file, named by the text after the last "/" of its path; nothing is filtered
// (a refused file becomes a rejected chip).
QCoro::Task<> attachDropped(QPointer<ComposerChat> chat, QStringList paths);

// Opens the file dialog for pictures (several allowed) and attaches the chosen
// files; a cancelled dialog does nothing.
QCoro::Task<> pickAttachments(QPointer<ComposerChat> chat);

// The name of a pasted picture: "pasted-image-" and the time's hour, minute and
// second, two digits each, then ".png".
QString pastedImageName(const QTime &time);

// The text after the last "/" or "\".
QString baseNameOfPath(const QString &path);

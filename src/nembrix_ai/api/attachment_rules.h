#pragma once
// What may be attached to a chat: checked from the file's name and size before any byte is read.

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>
#include <string>

// unreadable: the file, or what its link points to, could not be opened or read.
enum class AttachmentProblem { notImage, tooLarge, unreadable };

QString toString(AttachmentProblem problem); // "notImage", "tooLarge", "unreadable"

// An attachment refused by the rules; kept on the attachment and shown as text at the edge.
class AttachmentRejected : public std::exception {
public:
    explicit AttachmentRejected(AttachmentProblem problem) : problem(problem) {}

    AttachmentProblem problem;

    // "AttachmentRejected(tooLarge)"
    QString toString() const;
    const char *what() const noexcept override;

private:
    mutable std::string what_;
};

class AttachmentRules {
public:
    static constexpr qint64 maxBytes = 5 * 1024 * 1024; // exactly this many still pass

    // The problem with a file of this name and size, or none when it may be uploaded.
    // The kind is judged first: a large file of the wrong kind is notImage.
    static std::optional<AttachmentProblem> check(const QString &fileName, qint64 byteSize);

    // The file's bytes once its name and size (taken from the file system, before opening it)
    // pass. A link is judged by what it points to: that file's own name, kind and size. Only
    // a regular file is read (a pipe, a device or a folder is notImage), and opening it never
    // waits. Throws AttachmentRejected without reading, or with `unreadable` when the file
    // cannot be opened or read; a file that grew past the limit while being read is tooLarge.
    static QByteArray readFile(const QString &path);
};

#pragma once
// Decides whether a file path named by the assistant may be used on this PC:
// only canonical Windows paths inside one of the user's workspace folders pass.

#include "nembrix_ai/bridge/file_probe.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>
#include <string>

// A refused path. The message is English text for the assistant and is never
// translated.
class PathRefused : public std::exception {
public:
    explicit PathRefused(QString message) : message(std::move(message)) {}

    QString message;

    // "PathRefused(<message>)"
    QString toString() const { return QStringLiteral("PathRefused(") + message + u')'; }
    const char *what() const noexcept override;

private:
    mutable std::string what_;
};

// What a guarded read found at a path inside the workspace folders.
struct GuardedFile {
    QString path;                    // the canonical path, as resolve() yields it
    bool exists = false;             // something is there (or probing it failed)
    std::optional<QByteArray> bytes; // the contents, when it is a regular file that could be read
    QString error;                   // why something that is there was not read
};

class WorkspaceGuard {
public:
    // roots: the workspace folders as the user entered them.
    explicit WorkspaceGuard(QStringList roots,
                            std::shared_ptr<const FileProbe> probe = FileProbe::system());

    const QStringList &roots() const { return roots_; }

    // The canonical absolute path of `path` when it lies inside a workspace
    // folder; else throws PathRefused. Reads the file system again on every call
    // (off the UI thread); the guard may be destroyed while a call runs.
    QCoro::Task<QString> resolve(const QString &path) const;

    // Resolves `path` as resolve() does (its refusals included) and reads the
    // regular file found there, in one pass off the UI thread. Folders, links,
    // devices, files over maxBytes and failed reads come back with an error
    // instead of bytes; nothing else is followed or opened.
    QCoro::Task<GuardedFile> read(const QString &path, qint64 maxBytes) const;

    // The canonical forms of the roots that exist as folders, without
    // duplicates, in the order of roots().
    QCoro::Task<QStringList> canonicalRoots() const;

    // The lexical normal form of an absolute Windows path; throws PathRefused.
    static QString normalize(const QString &path);

    // Whether path equals root or lies below it, compared whole component by
    // component and without regard to case.
    static bool isInside(const QString &path, const QString &root);

private:
    QStringList roots_;
    std::shared_ptr<const FileProbe> probe_;
};

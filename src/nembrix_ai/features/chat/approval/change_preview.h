#pragma once
// The preview of a local file change that an approval asks for: the diff the
// tool would make to the file on this computer, worked out through the
// workspace guard before anything is written.

#include "nembrix_ai/bridge/text_diff.h"
#include "nembrix_ai/bridge/workspace_guard.h"
#include "toolkit/json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

enum class ChangeNote {
    outside,     // the path lies outside the workspace folders
    missing,     // an edit targets a file that does not exist
    editFails,   // the exact edit cannot be applied to the current file
    otherDevice, // no workspace folder on this computer: the file is elsewhere
    unreadable,  // the file is there but cannot be read as text
};

struct ChangePreview {
    QString path; // resolved when the guard accepted it, else as requested
    QList<DiffLine> diff;
    bool newFile = false;
    std::optional<ChangeNote> note;
};

// Files larger than this are not read for a preview; the requested change is
// shown with the unreadable note instead.
inline constexpr qint64 maxPreviewFileBytes = 1024 * 1024;

// The preview of a write_file or edit_file call. Files are reached only through
// `guard` (its roots are the workspace folders); refusals, missing, unreadable
// or non-regular files and edits that do not apply become notes. Only failures
// of other kinds propagate.
QCoro::Task<ChangePreview> loadChangePreview(QString tool, Json arguments, WorkspaceGuard guard);
// The same over the operating system's files.
QCoro::Task<ChangePreview> loadChangePreview(QString tool, Json arguments, QStringList workspaces);

// The request alone, for when the file cannot be looked at: the path as
// requested and the diff of the requested change.
ChangePreview requestedChange(const QString &tool, const Json &arguments, std::optional<ChangeNote> note);

// The text at `key` when `arguments` is an object and that member is a text;
// else the empty text.
QString approvalArgument(const Json &arguments, std::string_view key);

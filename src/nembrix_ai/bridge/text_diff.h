#pragma once
// Line diffs and exact edits of texts, for previewing a local file change.
// Pure functions: nothing here touches files.

#include <QList>
#include <QString>

#include <optional>

enum class DiffKind { context, added, removed, hunk, cut };

struct DiffLine {
    DiffKind kind = DiffKind::context;
    // The line without prefix and line break; the header of a hunk; for a cut,
    // "… N more lines".
    QString text;

    // The line as a unified diff prints it, without its line break.
    QString rendered() const;
};

// The result of an exact edit: exactly one of the two is set.
struct EditOutcome {
    std::optional<QString> content; // the whole text after the edit
    std::optional<QString> error;   // why the edit was refused
};

// The unified diff (three lines of context) from oldText to newText, at most
// 400 lines followed by a cut line; empty when no line differs. Line breaks
// CR LF and LF count as equal.
QList<DiffLine> unifiedDiff(const QString &oldText, const QString &newText);

// Replaces oldText, which must occur exactly once in content, by newText.
// When content uses CR LF and oldText plain LF, both pieces are adapted.
EditOutcome applyExactEdit(const QString &content, const QString &oldText, const QString &newText);

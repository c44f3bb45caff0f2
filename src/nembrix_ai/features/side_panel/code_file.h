#pragma once
// Saving code from the side panel as a file.

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

// The extension for code in `language` (trimmed, any case): the usual one for the
// common names and aliases, a short name of letters and digits as it is, else "txt".
QString fileExtensionFor(const QString &language);

// Saves `bytes` under a name the user picks, suggesting `fileName`; yields the
// path, or none when the user cancelled; fails with the failure's text. A
// replaceable hook: tests and embeddings put their own. The default shows the
// platform's save dialog (no title, no starting folder, any file type).
extern std::function<QCoro::Task<std::optional<QString>>(QString fileName, QByteArray bytes)> saveCodeFile;

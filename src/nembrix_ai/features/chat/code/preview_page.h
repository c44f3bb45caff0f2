#pragma once
// Pages that show HTML, SVG and mermaid diagram code in the browser. Nothing of
// the code runs with the powers of a local file: HTML runs in a sandboxed frame,
// SVG is shown as an image, and diagrams are drawn in a sandboxed frame without
// network by the copy of the diagram library that ships with the application,
// written into the page.

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

// A complete page for html, htm, svg and mermaid code (the language in any case);
// none for any other language or none.
std::optional<QString> previewPage(const QString &code, const QString &language);

// Whether previewPage gives a page for this language, without making it.
bool hasPreviewPage(const QString &language);

// The address of the shipped diagram library that mermaid pages hold.
QUrl previewDiagramScript();

// Shows a page in the browser; code blocks and the side panel call it. A
// replaceable hook: an embedding or a test puts its own.
extern std::function<QCoro::Task<>(QString page)> openPreview;

// Where the default hook writes pages: a folder of this user's own in the
// temporary directory.
QString defaultPreviewFolder();

// The default hook's work: writes the page as UTF-8 into `folder` (made private
// first; refused when it is a link or another user's) under a new name nobody can
// guess, and hands the file's address to `openUrl`. Returns the file written;
// failures give none and are only logged.
std::optional<QString> writeAndOpenPreview(const QString &page, const QString &folder,
                                           const std::function<bool(const QUrl &)> &openUrl);

// Deletes the pages in `folder` last written more than `age` ago. Does nothing when
// the folder is missing, a link or another user's. Run at start.
void prunePreviews(const QString &folder, std::chrono::seconds age);

#pragma once
// A library of the application's own that is loaded on first use rather than at start (what it
// links, the dynamic loader maps only then): looked up beside the application library, then on
// the loader's own search path, and never unloaded.

#include <QString>
#include <QStringList>

namespace toolkit {

// The address of the C function `symbol` of the library `name` (no prefix or suffix, "AppMedia"),
// loading it on the first call; null when either cannot be found, with the reason in `error`.
void *loadModuleFunction(const QString &name, const char *symbol, QString *error = nullptr);

// Hands back the resident pages of the library `name` ("AppScript", "Qt6Qml": a file whose name
// starts with lib<name>.so) that hold only what its file holds (code, constants): nothing of its
// own is lost, a later call reads them again from the system's file cache. For a module whose
// last user has gone for a while. Pages the program changed (relocations, data) stay.
void dropCleanLibraryPages(const QStringList &names);

} // namespace toolkit

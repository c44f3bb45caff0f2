#pragma once
// A library of the application's own that is loaded on first use rather than at start (what it
// links, the dynamic loader maps only then): looked up beside the application library, then on
// the loader's own search path, and never unloaded.

#include <QString>

namespace toolkit {

// The address of the C function `symbol` of the library `name` (no prefix or suffix, "AppMedia"),
// loading it on the first call; null when either cannot be found, with the reason in `error`.
void *loadModuleFunction(const QString &name, const char *symbol, QString *error = nullptr);

} // namespace toolkit

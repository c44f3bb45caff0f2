#pragma once
// A folder of this user's own in a place that others can write to (the shared temporary folder).

#include <QString>

#include <optional>

namespace platform {

// Makes `path` a folder that only this user can enter: it is created with mode 0700 when
// missing (its parents as usual). One that exists already is used only when it is a real
// folder, not a link, owned by this user; it is then closed to others if it was open.
// Returns why the folder cannot be used, or nothing when it can.
std::optional<QString> makePrivateFolder(const QString& path);

}  // namespace platform

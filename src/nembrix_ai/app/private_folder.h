#pragma once
// Folders of our own in the shared temporary directory (downloaded installers,
// preview pages): made when missing, open to nobody else, and refused when
// another user could have put them there.

#include <QString>

#include <stdexcept>

class PrivateFolderError : public std::runtime_error {
public:
    explicit PrivateFolderError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// Makes `path` (and missing parents) when it is absent. Then, on Unix, requires it
// to be a real folder (a link planted under its name is refused, not followed)
// owned by this user, and closes it to others (mode 0700). Throws
// PrivateFolderError with the reason otherwise.
void ensurePrivateFolder(const QString &path);

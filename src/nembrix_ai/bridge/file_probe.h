#pragma once
// What the workspace guard asks of the file system, kept free of Qt so that the
// Windows implementation is plain Win32.

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

enum class FileEntryType { notFound, file, folder, link, other };

// A failure of the file system, carrying its own message (UTF-8).
class FileProbeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Paths are absolute Windows paths in UTF-16. Implementations must be safe to
// call from any thread; the guard probes off the UI thread.
class FileProbe {
public:
    virtual ~FileProbe() = default;

    // The type of the entry at path; a symbolic link or junction is reported as
    // `link` unless followLinks, and a link whose target is missing is then
    // `notFound`. Throws FileProbeError for anything but a plain absence.
    virtual FileEntryType typeOf(const std::u16string &path, bool followLinks) const = 0;

    // The final path of an existing entry with every link resolved. On Windows
    // it may carry the "\\?\" prefix. Throws FileProbeError.
    virtual std::u16string finalPath(const std::u16string &path) const = 0;

    // The bytes of the regular file at path, which is a final path (no link on
    // the way). Throws FileProbeError when the entry is not a regular file (a
    // folder, a link, a device), when path no longer leads to that same entry,
    // when it holds more than maxBytes, and when reading fails.
    virtual std::string readRegularFile(const std::u16string &path, std::size_t maxBytes) const = 0;

    // The operating system's probe. Only Windows has local workspaces; elsewhere
    // every probe fails, so no workspace folder is ever available.
    static std::shared_ptr<const FileProbe> system();
};

// The Windows file-system probe. Plain Win32: no Qt here.
#include "nembrix_ai/bridge/file_probe.h"

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

namespace {

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid()) CloseHandle(h_);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

std::string toUtf8(const std::wstring &text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

// The system's own text for an error code, without its closing full stop (the
// guard's refusal adds one).
FileProbeError failure(DWORD code) {
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::wstring text;
    if (length > 0 && buffer) text.assign(buffer, length);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    if (text.empty()) return FileProbeError("Windows error " + std::to_string(code));
    return FileProbeError(toUtf8(text));
}

bool isAbsence(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// The guard hands over normalized drive paths only (no "." or "..", no trailing
// dots or spaces, no device names), which the long form takes literally and
// without the 260-character limit.
std::wstring longForm(const std::u16string &path) {
    std::wstring wide(path.begin(), path.end());
    if (wide.rfind(L"\\\\", 0) == 0) return wide;
    return L"\\\\?\\" + wide;
}

HANDLE openEntry(const std::wstring &path, bool followLinks) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS; // needed to open folders
    if (!followLinks) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    // No access rights are needed to read attributes and the final path.
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

class WindowsFileProbe final : public FileProbe {
public:
    FileEntryType typeOf(const std::u16string &path, bool followLinks) const override {
        const std::wstring wide = longForm(path);
        if (!followLinks) {
            WIN32_FILE_ATTRIBUTE_DATA data{};
            if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
                const DWORD code = GetLastError();
                if (isAbsence(code)) return FileEntryType::notFound;
                throw failure(code);
            }
            if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                // Cloud placeholders and other reparse points are not links.
                Handle h(openEntry(wide, false));
                if (!h.valid()) throw failure(GetLastError());
                FILE_ATTRIBUTE_TAG_INFO tag{};
                if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag))
                    throw failure(GetLastError());
                if (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK ||
                    tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT)
                    return FileEntryType::link;
            }
            return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileEntryType::folder
                                                                      : FileEntryType::file;
        }
        Handle h(openEntry(wide, true));
        if (!h.valid()) {
            const DWORD code = GetLastError();
            if (isAbsence(code)) return FileEntryType::notFound;
            throw failure(code);
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h.get(), &info)) throw failure(GetLastError());
        return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileEntryType::folder
                                                                  : FileEntryType::file;
    }

    std::u16string finalPath(const std::u16string &path) const override {
        Handle h(openEntry(longForm(path), true));
        if (!h.valid()) throw failure(GetLastError());
        const std::wstring final = finalPathOf(h.get());
        return std::u16string(final.begin(), final.end());
    }

    std::string readRegularFile(const std::u16string &path, std::size_t maxBytes) const override {
        const std::wstring wide = longForm(path);
        // Without backup semantics a folder does not open at all.
        Handle h(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!h.valid()) throw failure(GetLastError());
        if (GetFileType(h.get()) != FILE_TYPE_DISK) throw FileProbeError("The entry is not a regular file");
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h.get(), &info)) throw failure(GetLastError());
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) throw FileProbeError("The entry is a folder");
        // The path was checked before it was opened: a link put in the file's
        // place since then leads somewhere else, which the handle tells.
        const std::wstring final = finalPathOf(h.get());
        if (CompareStringOrdinal(final.c_str(), static_cast<int>(final.size()), wide.c_str(),
                                 static_cast<int>(wide.size()), TRUE) != CSTR_EQUAL)
            throw FileProbeError("The file was replaced while it was read");
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(h.get(), &size)) throw failure(GetLastError());
        if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > maxBytes) throw tooLarge(maxBytes);
        // The file may grow while it is read: read one byte past the limit to tell.
        std::string bytes;
        char buffer[65536];
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(h.get(), buffer, sizeof buffer, &got, nullptr)) throw failure(GetLastError());
            if (got == 0) break;
            bytes.append(buffer, got);
            if (bytes.size() > maxBytes) throw tooLarge(maxBytes);
        }
        return bytes;
    }

private:
    static FileProbeError tooLarge(std::size_t maxBytes) {
        return FileProbeError("The file is larger than " + std::to_string(maxBytes) + " bytes");
    }

    // The final path of an open entry, in the long form with the "\\?\" prefix.
    static std::wstring finalPathOf(HANDLE h) {
        std::vector<wchar_t> buffer(MAX_PATH + 1);
        for (;;) {
            const DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            if (n == 0) throw failure(GetLastError());
            if (n < buffer.size()) return std::wstring(buffer.begin(), buffer.begin() + n);
            buffer.resize(static_cast<size_t>(n) + 1); // n counts the terminator when too small
        }
    }
};

} // namespace

std::shared_ptr<const FileProbe> FileProbe::system() {
    static const auto probe = std::make_shared<const WindowsFileProbe>();
    return probe;
}

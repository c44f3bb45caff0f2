#include "nembrix_ai/bridge/file_probe.h"

#ifndef _WIN32
namespace {

// The bridge, and with it every local workspace, exists only on Windows.
class UnavailableFileProbe final : public FileProbe {
public:
    FileEntryType typeOf(const std::u16string &, bool) const override { throw unavailable(); }
    std::u16string finalPath(const std::u16string &) const override { throw unavailable(); }
    std::string readRegularFile(const std::u16string &, std::size_t) const override { throw unavailable(); }

private:
    static FileProbeError unavailable() {
        return FileProbeError("Local files can only be reached on Windows");
    }
};

} // namespace

std::shared_ptr<const FileProbe> FileProbe::system() {
    static const auto probe = std::make_shared<const UnavailableFileProbe>();
    return probe;
}
#endif

#include "toolkit/Version.h"

#include "BuildInfo.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <climits>
#include <cstdlib>

namespace rz {
namespace {

TFileVersion BuildVersion() {
    return {build::VersionMajor, build::VersionMinor, build::VersionRelease, build::VersionBuild};
}

std::string RealPath(const std::string &path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

} // namespace

TFileVersion FileVersion(const std::string &path) {
    std::string real = RealPath(path);
    if (real.empty()) return {};
    // Only the program's own executables carry version information.
    std::string name = ExtractFileName(real);
    if (real == RealPath(ExecutablePath()) || name == "rozoruza" || name == "rozoruza-cli")
        return BuildVersion();
    return {};
}

std::string VersionText(const TFileVersion &v, bool shortForm) {
    std::string mm = std::to_string(v.major) + "." + std::to_string(v.minor);
    if (v.release == 0 && v.build == 0) return mm;
    if (shortForm) {
        std::string text = mm;
        if (v.release != 0) text += "." + std::to_string(v.release);
        if (v.build != 0) text += " (" + std::to_string(v.build) + ")";
        return text;
    }
    std::string text = mm + "." + std::to_string(v.release);
    if (v.build != 0) text += "." + std::to_string(v.build);
    return text;
}

std::string VersionText(const std::string &path, bool shortForm) {
    return VersionText(FileVersion(path), shortForm);
}

std::string ExeVersionText(bool shortForm) {
    return VersionText(BuildVersion(), shortForm);
}

std::string VersionKey(std::string_view version) {
    TStringArray parts = SplitText(version, ".");
    parts.resize(4);
    std::string key;
    for (const auto &p : parts)
        key += RightText("000000" + Trim(p), 6);
    return key;
}

} // namespace rz

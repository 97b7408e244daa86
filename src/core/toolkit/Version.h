#pragma once
#include <string>

namespace rz {

struct TFileVersion {
    int major = 0, minor = 0, release = 0, build = 0;
};

// The program's own executables carry the build's version; any other file none (zeros).
TFileVersion FileVersion(const std::string &path);
std::string VersionText(const TFileVersion &version, bool shortForm);
std::string VersionText(const std::string &path, bool shortForm);
std::string ExeVersionText(bool shortForm);
std::string VersionKey(std::string_view version);

inline constexpr const char *ApplicationTitle = "RO-Zoruza";

} // namespace rz

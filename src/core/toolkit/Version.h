#pragma once
#include <string>
#include <string_view>

namespace rz {

struct TFileVersion {
    int major = 0, minor = 0, release = 0, build = 0;
};

// Every executable of the program carries one version stamp: the marker below followed by the version text
// ("2.1.5.120") padded with NUL bytes to VersionStampTextSize. The running program reads its own stamp from
// memory, FileVersion reads it from a file's bytes, so a copy whose stamp was rewritten in place (same
// length) reports the rewritten version.
inline constexpr std::string_view VersionStampMarker = "RZ-VERSAO:";
inline constexpr std::size_t VersionStampTextSize = 32;

// The four numbers of a version text ("2.1.5.120", "9.9"); missing or unreadable parts are 0.
TFileVersion ParseVersion(std::string_view text);
// The version stamped into the running executable.
TFileVersion BuildVersion();
// The version stamped into an executable file; zeros for a missing file or one without a stamp.
TFileVersion FileVersion(const std::string &path);
std::string VersionText(const TFileVersion &version, bool shortForm);
std::string VersionText(const std::string &path, bool shortForm);
std::string ExeVersionText(bool shortForm);
std::string VersionKey(std::string_view version);

inline constexpr const char *ApplicationTitle = "RO-Zoruza";

} // namespace rz

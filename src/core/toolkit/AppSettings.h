#pragma once
// Implementation settings: ProgramFolder()/rozoruza.conf (ini, section
// [settings]); an environment variable ROZORUZA_<KEY in capitals> overrides a
// key. Every key is spelled once, here.
#include <stdexcept>
#include <string>

namespace rz {

namespace conf {
inline constexpr const char *FirebirdPassword = "FirebirdPassword";
inline constexpr const char *ApiHost = "ApiHost";
inline constexpr const char *ApiPort = "ApiPort";
inline constexpr const char *ListingPort = "ListingPort";
inline constexpr const char *ApiUser = "ApiUser";
inline constexpr const char *ApiPassword = "ApiPassword";
inline constexpr const char *ReportHost = "ReportHost";
inline constexpr const char *ReportPort = "ReportPort";
inline constexpr const char *SupportEmails = "SupportEmails";
inline constexpr const char *ProtectionPassword = "ProtectionPassword";
inline constexpr const char *FormerProtectionPassword = "FormerProtectionPassword";
inline constexpr const char *BuiltInKey = "BuiltInKey";
inline constexpr const char *CodecAlphabet = "CodecAlphabet";
inline constexpr const char *ForcedTlsDomains = "ForcedTlsDomains";
inline constexpr const char *StandardFolders = "StandardFolders";
inline constexpr const char *StagingFolder = "StagingFolder";
inline constexpr const char *ConnectTimeout = "ConnectTimeout";
inline constexpr const char *StallTimeout = "StallTimeout";
inline constexpr const char *CaFile = "CaFile";
inline constexpr const char *SiteUrl = "SiteUrl";
inline constexpr const char *UpdateHost = "UpdateHost";
inline constexpr const char *UpdateFtpPassword = "UpdateFtpPassword";
inline constexpr const char *UpdatePublicKey = "UpdatePublicKey";
} // namespace conf

// The value of a key: the environment override, else the file's value, else
// fallback. The file is read once per program folder and cached.
std::string Setting(const std::string &key, const std::string &fallback = "");
int SettingInt(const std::string &key, int fallback);

// A key without a default value that is missing or blank, in both the
// environment and rozoruza.conf. The text names the key and the file.
class ESettingMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The value of a key that has no default (a password): throws ESettingMissing
// when neither the environment nor the file gives a non-blank value.
std::string RequiredSetting(const std::string &key);
// Forgets the cached file (tests that rewrite rozoruza.conf or change the program folder).
void ReloadSettings();

// The staging root of a run: StagingFolder, default $XDG_CACHE_HOME/RO-ZORUZA/.
std::string StagingRoot();

} // namespace rz

#pragma once
// The systemd units of the headless service ("rozoruza-cli service"): one
// for a system service, run by a dedicated user, and one for a user
// service. "make install" writes both into the program folder; "rozoruza-cli
// service install [--user]" puts one in place and enables it, "uninstall"
// takes it out, "status" tells how it stands.
#include <optional>
#include <string>

namespace rz::cli {

enum class TServiceUnitKind { System, User };

inline constexpr const char *ServiceUnitName = "rozoruza.service";
// The files in the program folder.
inline constexpr const char *SystemUnitFileName = "rozoruza.service";
inline constexpr const char *UserUnitFileName = "rozoruza-user.service";
inline constexpr const char *DefaultServiceUser = "rozoruza";

// Why a program folder cannot go into a unit file (a character that the
// unit's syntax would read otherwise: a control character, '"', '\\'); empty when it can.
std::string UnitPathProblem(const std::string &programFolder);
// Whether the name can be a system user's (lower case, digits, "_" and "-", at most 32).
bool IsServiceUserName(const std::string &name);

// The unit's text for a program folder (with its trailing "/"); serviceUser for the system unit.
std::string ServiceUnitText(TServiceUnitKind kind, const std::string &programFolder,
                            const std::string &serviceUser = DefaultServiceUser);

// Where the unit goes below root ("" for the real system): the system's
// /etc/systemd/system/, or the user's ${XDG_CONFIG_HOME:-~/.config}/systemd/user/.
std::string UnitFolder(TServiceUnitKind kind, const std::string &root);
// The target the unit is wanted by when enabled.
std::string UnitTarget(TServiceUnitKind kind);

// The verbs; each prints what it did and returns the exit code.
int WriteUnitFiles(const std::string &serviceUser);
int InstallServiceUnit(TServiceUnitKind kind, const std::string &root,
                       const std::optional<std::string> &serviceUser);
int UninstallServiceUnit(TServiceUnitKind kind, const std::string &root);
int ShowServiceUnit(TServiceUnitKind kind, const std::string &root);

} // namespace rz::cli

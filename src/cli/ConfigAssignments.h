#pragma once
// "config set" over an open configuration database: the command line's own,
// and the headless service's for a "config set" handed to it.
#include <ostream>
#include <string>
#include <vector>

namespace rz {
class Tdm;
}

namespace rz::cli {

// The channel's requests of "config set" (app/DesktopChannel.h).
inline constexpr const char *ConfigSetRequest = "config-set";
inline constexpr const char *ConfigSetWithPasswordRequest = "config-set-password";

// Stores COLUMN VALUE pairs (the protection password is the caller's to
// ask): what is stored, refused or still missing is printed on out and err;
// the command's exit code.
int ApplyConfigAssignments(Tdm &dm, const std::vector<std::string> &assignments, std::ostream &out,
                           std::ostream &err);

} // namespace rz::cli

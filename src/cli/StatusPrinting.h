#pragma once
// The lines of "rozoruza-cli status".
#include "app/DesktopChannel.h"

#include <ostream>

namespace rz::cli {

// fromDesktopProgram: the answer came from the open desktop program (said on the last line).
void PrintStatus(std::ostream &out, const TBackupStatus &status, bool fromDesktopProgram);

} // namespace rz::cli

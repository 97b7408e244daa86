#pragma once
// The lines of "rozoruza-cli status".
#include "app/DesktopChannel.h"

#include <ostream>

namespace rz::cli {

// Who told the status (said on the last line when it was not read here).
enum class TStatusSource { Database, DesktopProgram, Service };
void PrintStatus(std::ostream &out, const TBackupStatus &status, TStatusSource source);

} // namespace rz::cli

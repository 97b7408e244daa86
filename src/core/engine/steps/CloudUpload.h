#pragma once
// The cloud upload step of a run: the archive, its information file and a
// copy of the settings export file go to the customer's folder on the
// vendor's FTP server, whose settings the service API hands out. A failure
// is an error message; the run goes on.
#include "engine/RunContext.h"

#include <string>

namespace rz {

// prefix: the first word of the run's names ("bak"), which the settings copy's name starts with.
void UploadToCloud(TRunContext &run, const std::string &archive, const std::string &prefix);

} // namespace rz

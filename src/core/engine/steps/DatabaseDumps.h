#pragma once
// The databases step of a run: every configured Firebird database is dumped
// with gbak into the staging folder BD/, so that the archive holds
// consistent copies. Each failure is an error message; the run goes on.
#include "engine/RunContext.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rz {

// databases: "connection|V2" or "connection|V3" entries; dumped counts each
// database dumped (as it is).
void DumpDatabases(TRunContext &run, const std::vector<std::string> &databases, const std::string &dumpFolder,
                   std::int32_t &dumped);

} // namespace rz

#pragma once
// The staging root of a run belongs to the program: it is created by the
// program with a marker file in it, and only a root that carries the marker
// (or an empty folder, which is then claimed) is ever emptied. A root that
// would take the user's data with it is refused before anything is deleted.
#include "toolkit/Sinks.h"

#include <functional>
#include <string>
#include <vector>

namespace rz {

// The file that marks a staging root as the program's own.
inline constexpr const char *StagingMarkerName = ".rozoruza-staging";

// What a run is about to touch, for judging a staging root.
struct TStagingNeighbours {
    std::vector<std::string> Folders; // folders being backed up
    std::vector<std::string> Files;   // single files being backed up
    std::string LocalDestination;     // empty: no local copy
    std::string HomeFolder;           // the user's home folder
};

// Why the run must not use this staging root (a Portuguese phrase naming the
// path and the conflict), or an empty text when it may.
std::string StagingRootRefusal(const std::string &stagingRoot, const TStagingNeighbours &neighbours);

// Whether the folder exists (not through a link) and carries the marker.
bool HasStagingMarker(const std::string &stagingRoot);

// Creates the staging root (with missing parents) or claims an existing
// empty one, private to the user, with the marker inside. False with the
// reason when it cannot.
bool ClaimStagingRoot(const std::string &stagingRoot, std::string *errorText);

// Empties a staging root: a link put in its place is removed (never what it
// points to); a root without the marker is left as it is; otherwise
// everything in it goes, hidden and special files too, without following
// links, and then (unless keepRoot) the marker and the root itself, once
// nothing else is left. Each path removed is handed to removed, the root as
// stagingRoot spells it.
void EmptyStagingRoot(const std::string &stagingRoot, bool keepRoot,
                      const std::function<void(const std::string &path)> &removed = {},
                      const EventPump &pump = {});

} // namespace rz

#pragma once
// Named moments of a backup run where a test stops the program, to act while
// it waits there: kill it, start a second run beside it, send it a signal.
// They do nothing unless the environment variable ROZORUZA_TEST_STOP_AT names
// the moment; the process then stops itself (SIGSTOP) there, and the test
// resumes it (SIGCONT) or kills it. Tests inside one process set a handler
// instead, which then runs at every moment.
//
// The moments:
//   "preparado"  the run holds its lock and has prepared its staging folder
//   "concluido"  the stored configuration's run has recorded its end (history
//                record, ROZoruza.ini) and the command line is about to end
#include <functional>

namespace rz {

void TestStop(const char *moment);
// handler empty: back to the environment's rule.
void SetTestStopHandlerForTesting(std::function<void(const char *moment)> handler);

} // namespace rz

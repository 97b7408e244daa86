#pragma once
// A request to end the program (SIGTERM, the end of the session) as the
// program's own signal handler notes it, so that start-up can honour it
// between its steps; and a test hook that holds the start-up at a named step
// until such a request arrives.
namespace rz {

// Called from the signal handler: async-signal-safe.
void NoteTerminationRequest() noexcept;
bool TerminationRequested() noexcept;

// The environment variable of the test hook below.
inline constexpr const char *PauseAtVariable = "ROZORUZA_TEST_PAUSE_AT";

// Test hook: when ROZORUZA_TEST_PAUSE_AT names step, writes
// "ROZORUZA_TEST_PAUSE_AT: pausa em <step>" to standard error and waits there
// until a termination request has been noted (at most a minute), so that a
// test can end the program at that exact point. Otherwise it does nothing.
void PauseForTestingAt(const char *step);

} // namespace rz

#pragma once
// A request to end the program (SIGTERM, the end of the session) as the
// program's own signal handler notes it, so that start-up can honour it
// between its steps (a test holds the start-up at a step until such a
// request arrives: toolkit/TestHooks.h).
namespace rz {

// Called from the signal handler: async-signal-safe.
void NoteTerminationRequest() noexcept;
bool TerminationRequested() noexcept;

} // namespace rz

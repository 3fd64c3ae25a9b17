// The process's stop request, and the waits it ends.
//
// A stop request (RequestStop) is one flag and one self-pipe for the whole
// process: every sleep (SleepUntil) and every wait of the HTTP engine (which
// watches StopFd beside its sockets) wakes at once, and the code that
// decides what to do next asks StopRequested. A signal handler may make the
// request (signals.h turns SIGINT and SIGTERM into one while a waiting
// command asks for it).
//
// The request holds for the rest of the process (nothing takes it back): it
// ends the command that asked for it, and nothing of that command may go on
// after it, whichever loop is running at that moment (a repeat of a request,
// the next poll, a transfer that was about to start). The pipe is never
// drained, so a wait that begins after the request ends at once too.
#pragma once

#include <chrono>

namespace platform::stop {

// Asks every wait of the process to end now, and every later one at once.
// Async-signal-safe.
void RequestStop();

// Whether a stop was requested. Async-signal-safe.
bool StopRequested();

// A descriptor that becomes readable (and stays so) at the stop request, to
// watch beside others in a poll; -1 when no pipe could be made (then only
// StopRequested tells).
int StopFd();

// Sleeps until `until`, or less when a stop is requested. False when
// stopped (also when it was already before the call).
bool SleepUntil(std::chrono::steady_clock::time_point until);

}  // namespace platform::stop

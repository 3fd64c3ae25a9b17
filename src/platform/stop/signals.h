// The process's signal handler: the one place handlers are installed.
//
// InstallSignalHandlers sets one handler for SIGINT, SIGTERM, SIGHUP and
// SIGPIPE (fs::kCleanupSignals). By default a signal removes the temporary
// paths the guards of platform/fs/cleanup.h hold and then ends the process
// with the signal's own default action, so the parent sees status 128 +
// signal. While a StopOnSignal lives, SIGINT and SIGTERM instead become a
// stop request (stop.h) that ends the command's waits, and the command ends
// in its own way; SIGHUP and SIGPIPE still end the process.
//
// The handler calls only async-signal-safe functions. It does its work on
// the thread that installed it (the thread that makes and drops the
// clean-up guards): another thread that receives one of the signals passes
// it on to that thread. A forked child that gets one of the signals neither
// cleans up its parent's paths nor stops: it ends by the default action.
#pragma once

namespace platform::stop {

// Installs the handler on the calling thread's behalf. A signal that is
// ignored when this is called stays ignored (nohup, a shell's background
// job), also while a StopOnSignal lives. Calling it again changes nothing.
void InstallSignalHandlers();

// While alive, SIGINT and SIGTERM request a stop rather than end the
// process. Installs the handler first when nothing has (a test). One at a
// time.
class StopOnSignal {
 public:
  StopOnSignal();
  ~StopOnSignal();
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;
};

// The first SIGINT or SIGTERM that the latest StopOnSignal caught, 0 when
// none came.
int CaughtSignal();

// The exit status of a run ended by `signal`, as a shell reports one killed
// by it: 128 plus its number (130 for SIGINT, 143 for SIGTERM).
int ExitStatusFor(int signal);

}  // namespace platform::stop

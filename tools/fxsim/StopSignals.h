// The stop signals of fxsim (SIGINT, SIGTERM, SIGHUP): the first asks the
// serving loop to end and wakes it through a self-pipe; a second ends the
// program at once with status 1, even when it is stuck writing to a full
// standard error.
#ifndef FXSIM_STOP_SIGNALS_H
#define FXSIM_STOP_SIGNALS_H

#include <string>

namespace fxsim {

// Installs the handlers and ignores SIGPIPE (a write to a client that went
// is a hang-up, not the end of the program). Returns the self-pipe's read
// end, readable from the first stop signal on; -1 with *error when the pipe
// cannot be made.
int InstallStopSignals(std::string* error);

// Whether a stop signal has come.
bool StopRequested();

}  // namespace fxsim

#endif

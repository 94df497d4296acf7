// The command line of fxsim: the options it sets, the parser and the texts
// made from its option table (OptionTable.h).
#ifndef FXSIM_OPTIONS_H
#define FXSIM_OPTIONS_H

#include "FxController.h"
#include "Mismatch.h"
#include "SerialLine.h"

#include <cstdint>
#include <set>
#include <string>

namespace fxsim {

struct Options {
    std::string port;
    std::string listen;  // HOST:PORT, without "tcp:"
    bool takeover = false;
    int clientTimeoutS = 30;
    std::string link;
    fxserial::Settings line;
    bool pace = true;
    MismatchMode baudMismatch = MismatchMode::Replies;
    int scanMs = 0;
    int scanJitterMs = 0;
    int maxBytes = FxController::kPortableBlockBytes;
    int delayMs = 0;
    int lateMs = 1000;
    uint32_t seed = 1;
    FxController::FaultRates rates;
    std::string memory;
    std::string dump;
    bool scan = false;
    bool verbose = false;
    std::string replay;  // a recorded line to answer from
    std::set<std::string> given;  // the options on the command line, "--baud"
};

// Reads the command line. --help prints the usage text and --version the
// version, each exiting with status 0; a bad command line is reported on
// stderr with status 2.
Options ParseOptions(int argc, char** argv);

std::string HelpText();
// The table as lines for the manual page and the completion (OptionDump.h).
std::string OptionTableText();

}  // namespace fxsim

#endif

// fxhost's command line: the options parsed into their record, and --help.
#ifndef FXHOST_COMMAND_LINE_H
#define FXHOST_COMMAND_LINE_H

#include "Options.h"

#include <string>

namespace fxhost {

// --forecast and --check are runs without a port: false with a message when
// they are given together or with --port.
bool CheckModes(const Options& o, std::string* error);
// Parses argv; false with a one-line message on a bad option or value.
bool ParseOptions(int argc, char** argv, Options* out, std::string* error);
// --help, with the address ranges of the register types from the device map.
std::string HelpText();

}  // namespace fxhost

#endif

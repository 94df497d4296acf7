// fxhost's memory transfers: --backup, --compare and --restore of a
// controller's device ranges through a memory file.
#ifndef FXHOST_MEMORY_MODE_H
#define FXHOST_MEMORY_MODE_H

#include "DriverApi.h"
#include "Options.h"

#include <string>

namespace fxhost {

bool IsMemoryMode(const Options& opts);
// The options that go with one transfer only, and one transfer at a time:
// false with a message otherwise.
bool CheckMemoryMode(const Options& opts, std::string* error);
// Runs the transfer; the exit code (see docs/fxhost-memory.md).
int RunMemoryMode(const Options& opts, const DriverApi& api);

}  // namespace fxhost

#endif

// printf into a string, for the text of every output of fxhost.
#ifndef FXHOST_PRINTF_H
#define FXHOST_PRINTF_H

#include <string>

namespace fxhost {

// At most 511 characters.
std::string Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace fxhost

#endif

// What the files of the line layer share among themselves; nothing outside
// tools/serial includes it.
#ifndef FX_TOOLS_SERIAL_LINE_INTERNAL_H
#define FX_TOOLS_SERIAL_LINE_INTERNAL_H

#include "SerialLine.h"

#include <cstring>
#include <fcntl.h>
#include <string>

namespace fxserial {
namespace detail {

// Applies and reads back: tcsetattr succeeds when any part was taken.
bool Apply(int fd, const Settings& s, int* err);
// The settings fd runs; false when termios cannot be read or its speed is
// none of the table's.
bool ReadBack(int fd, Settings* s);

inline std::string ErrnoText(int err) { return std::strerror(err); }

inline bool SetNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace detail
}  // namespace fxserial

#endif

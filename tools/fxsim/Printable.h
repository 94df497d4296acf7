// How --verbose shows the bytes of the line.
#ifndef FXSIM_PRINTABLE_H
#define FXSIM_PRINTABLE_H

#include <string>

namespace fxsim {

// The n bytes at p as text: the control characters of the link by name
// (<STX>, <ETX>, <ACK>, <NAK>), other printable ASCII as it is, any other
// byte in hexadecimal (<0D>).
std::string Printable(const char* p, int n);

}  // namespace fxsim

#endif

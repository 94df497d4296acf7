// Text from a file or from standard input as a message shows it: a
// variables file or a typed line must not move the operator's cursor,
// retitle or clear the terminal with the bytes it holds.
#ifndef FXHOST_PRINTABLE_H
#define FXHOST_PRINTABLE_H

#include <string>

namespace fxhost {

// Control bytes (C0 but tab, DEL), C1 characters and bytes that are not
// UTF-8 as \xNN, every other character as it is.
std::string Printable(const std::string& text);

}  // namespace fxhost

#endif

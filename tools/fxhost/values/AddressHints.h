// What an address the driver's editor check refused was probably meant to
// be: a hint fxhost adds after the driver's own text. The hints follow the
// device map: a number past a type's range that another type of the same
// family holds (D8000 is SD8000), octal numbering, the case of type names.
#ifndef FXHOST_ADDRESS_HINTS_H
#define FXHOST_ADDRESS_HINTS_H

#include <string>

namespace fxhost {

// The hint for a refused variable head (type and address as written, no
// count or format), or an empty text when there is none.
std::string AddressHint(const std::string& head);

// "X Y M SM S T C D SD TV CV 32CV D_bit": the register type names.
std::string TypeNames();

}  // namespace fxhost

#endif

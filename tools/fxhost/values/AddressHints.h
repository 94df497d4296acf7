// What an address the driver's editor check refused was probably meant to
// be: a hint fxhost adds after the driver's own text. The hints follow the
// device map: a number past a type's range that another type of the same
// family holds (D8000 is SD8000, 32CV199 is CV199), octal numbering, a bit of
// a data register (D_bit100.3), a range written as two ends (D100:11), the
// case of type names.
#ifndef FXHOST_ADDRESS_HINTS_H
#define FXHOST_ADDRESS_HINTS_H

#include <string>

namespace fxhost {

struct AddressGuess {
    std::string hint;        // the text added after the refusal; empty: none
    // The variable text the hint proposes, which the caller must see the
    // driver accept before giving the hint; empty when it proposes none.
    std::string suggestion;
    std::string otherwise;   // the hint when the driver refuses the suggestion
};

// The guess for a refused variable head (type and address as written, no
// count or format); tail is what followed the head (":11/h"), kept in a
// suggestion of the same variable.
AddressGuess GuessAddress(const std::string& head, const std::string& tail = std::string());
// The hint alone, unchecked.
inline std::string AddressHint(const std::string& head) { return GuessAddress(head).hint; }

// "X Y M SM S T C D SD TV CV 32CV D_bit": the register type names.
std::string TypeNames();

}  // namespace fxhost

#endif

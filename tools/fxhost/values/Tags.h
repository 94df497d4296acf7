// The tags the variables files give: a tag names its variable wherever a
// variable is taken (set, get, --write), with the variable's count and
// format.
#ifndef FXHOST_TAGS_H
#define FXHOST_TAGS_H

#include "Variable.h"

#include <string>
#include <vector>

namespace fxhost {

// The variable tagged word; nullptr for none.
const Variable* FindTag(const std::vector<Variable>& vars, const std::string& word);
// The tag closest to word: the same but for case, or at most two letters
// added, dropped or changed (none for a word of one or two); empty when
// none is that close.
std::string NearestTag(const std::vector<Variable>& vars, const std::string& word);

}  // namespace fxhost

#endif

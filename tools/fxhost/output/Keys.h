// The names a variable's values go by in the records. Each element has one
// key, its name with the format as written ("D0", "D1", "D0/h"): the same in
// JSON's "values" and "ages_ms", so that D0 read signed and D0/h read as hex
// stay apart. The CSV's columns are named by those keys, a tagged one as
// "tag (D0)", and are unique: a column that repeats an earlier name (the same
// variable given twice) takes " #2", " #3".
#ifndef FXHOST_KEYS_H
#define FXHOST_KEYS_H

#include "Variable.h"

#include <string>
#include <vector>

namespace fxhost {

// Element i of v: "D101", "D0/h", "D102/32".
std::string ElementKey(const Variable& v, int i);

// The CSV's columns of the variables, after the fixed ones: each element's
// value, then the variable's age and stale flag.
std::vector<std::string> CsvColumns(const std::vector<Variable>& vars);

// Variables of one type given twice or lying over one another ("D0 and
// D0:2, D0 and D0/h"), for the one warning at start; empty when none do.
std::string OverlapText(const std::vector<Variable>& vars);

}  // namespace fxhost

#endif

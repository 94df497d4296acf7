// The words of fxhost's text output, shared by the plain lines and the table:
// a cycle's line, the line's state, ages, the summary.
#ifndef FXHOST_TEXTS_H
#define FXHOST_TEXTS_H

#include "Reports.h"
#include "Variable.h"

#include <string>
#include <vector>

namespace fxhost {

// What a value never read shows.
constexpr char kNeverRead[] = "-";

// "250 ms", "12.5 s"; "never read" for < 0.
std::string AgeText(double ms);
// "line good: ...", "line degraded: ...", "line down: ..." with the reason.
std::string LineStateText(const CycleReport& r);
// The status of a cycle: its poll frames, what ran beside, the failures.
std::string CycleStatusText(const CycleReport& r);
// One cycle as a plain line, its values included.
std::string CycleLine(const std::vector<Variable>& vars, const CycleReport& r);
std::string SummaryText(const Summary& s);

}  // namespace fxhost

#endif

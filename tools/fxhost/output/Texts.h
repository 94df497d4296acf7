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
// The run's summary as one line, for pipes and --plain: scripts parse it.
std::string SummaryText(const Summary& s);
// The same facts in labelled lines for a person at a terminal: "summary:"
// with the cycles and why the run ended, then cycles, exchanges, failures,
// timing and requests, each wrapped within kSummaryWidth columns under its
// label (a line without anything to say is left out).
constexpr size_t kSummaryWidth = 79;
constexpr size_t kSummaryIndent = 15;
std::vector<std::string> SummaryLines(const Summary& s);
// text cut at spaces into pieces of at most width characters; a word longer
// than width is a piece of its own.
std::vector<std::string> Wrapped(const std::string& text, size_t width);

}  // namespace fxhost

#endif

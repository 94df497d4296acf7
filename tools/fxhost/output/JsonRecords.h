// fxhost's JSON records, built with Qt's JSON classes: a cycle, the summary,
// and the time every record carries.
#ifndef FXHOST_JSON_RECORDS_H
#define FXHOST_JSON_RECORDS_H

#include "Reports.h"
#include "Stamp.h"
#include "Variable.h"

#include <QJsonObject>
#include <string>
#include <vector>

namespace fxhost {

// A number in JSON, to the microsecond: no float noise in the text.
double JsonMs(double ms);

// {"cycle":...,"values":{"D100":5},"tags":{"speed":5},...}: a value never
// read is null; a tagged variable also appears under its tag, its value or,
// for several elements, the array of them.
QJsonObject CycleJson(const std::vector<Variable>& vars, const CycleReport& r);
QJsonObject SummaryJson(const Summary& s);
// The timing the run went by, as the summary's "line_timing".
QJsonObject TimingJson(const TimingReport& t);
// Compact JSON text of an object, for one line.
std::string JsonText(const QJsonObject& o);
// One line of compact JSON, with "time" and "t_ms" added.
std::string StampedLine(QJsonObject o);
// The same for a record of what happened at `at`.
std::string StampedLine(QJsonObject o, const Stamp& at);

}  // namespace fxhost

#endif

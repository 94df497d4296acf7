// fxhost's JSON records, built with Qt's JSON classes: a cycle, the summary,
// and the time every record carries; and the cycle's line as those classes
// write it, written without them.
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

// {"cycle":...,"values":{"D100":5},"ages_ms":{"D100":12.5},"tags":{"speed":5},
// ...}: values and ages by element key (Keys.h); a value never read is null;
// a tagged variable also appears under its tag, its value or, for several
// elements, the array of them.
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

// A cycle's line, byte for byte StampedLine(CycleJson(vars, r), at), written
// without Qt's JSON classes: it is written every cycle, and building it with
// them took more CPU than all of the cycle's exchanges. The keys' order (a
// QJsonObject's: by UTF-16 code units, a repeated key keeping its place and
// the last value) is worked out once for the variables' element counts;
// numbers and strings outside the forms written here go through Qt's writer.
// One thread at a time.
class CycleLineWriter {
public:
    explicit CycleLineWriter(const std::vector<Variable>& vars) : vars_(vars) {}
    // The line, without a newline, in *out (replaced); its buffers are kept
    // for the next line.
    void Write(const CycleReport& r, const Stamp& at, std::string* out);

private:
    // One key of an object, in the order written: its text ("\"D100\":")
    // and the item whose value it takes.
    struct Entry {
        std::string key;
        size_t item = 0;
    };
    void Plan(const CycleReport& r);
    void WriteValues(const CycleReport& r);
    void WriteTag(size_t vi, std::string* out) const;

    const std::vector<Variable>& vars_;
    std::vector<size_t> shape_;   // per variable: the elements the layout was worked out for
    std::vector<size_t> first_;   // per variable: its first element's item
    std::vector<Entry> values_, tags_, ages_;
    // The elements' value texts of the cycle being written, end to end.
    std::string texts_;
    std::vector<size_t> textEnds_;
};

}  // namespace fxhost

#endif

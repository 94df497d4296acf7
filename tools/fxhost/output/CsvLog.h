// --csv: one row per poll cycle in a file, for a spreadsheet or a plot. The
// columns are named by the elements' keys (Keys.h): each element's value as
// ValueText shows it, empty when never read, then the variable's age (ms
// since its oldest element was last read well, empty when never read) and
// its stale flag (1: never read, or its poll block was given up on its last
// turn, so the values shown are held from an earlier read).
#ifndef FXHOST_CSV_LOG_H
#define FXHOST_CSV_LOG_H

#include "Reports.h"
#include "Variable.h"

#include <cstdio>
#include <string>
#include <vector>

namespace fxhost {

// One CSV field: quoted when it holds a comma, a quote or a line end, with
// the quotes doubled (RFC 4180).
std::string CsvField(const std::string& s);

struct Stamp;

// What to do with a file that is there already. A FIFO or a device is
// written as it is.
enum class CsvExisting { Refuse, Replace, Append };

class CsvLog {
public:
    CsvLog(const std::vector<Variable>& vars, std::FILE* file, std::string path);
    ~CsvLog();
    CsvLog(const CsvLog&) = delete;
    CsvLog& operator=(const CsvLog&) = delete;

    // The header line, without its line end.
    static std::string Header(const std::vector<Variable>& vars);
    // Opens path and writes the header, or with Append onto a file of the
    // same header adds rows below it; nullptr with a message on failure.
    static CsvLog* Open(const std::string& path, const std::vector<Variable>& vars, CsvExisting existing,
                        std::string* error);
    // The fields of the row of a cycle that ended at `at`.
    static std::vector<std::string> Fields(const std::vector<Variable>& vars, const CycleReport& r, const Stamp& at);
    // Writes the row; false at the first row that did not reach the file,
    // with Error() saying why.
    bool Row(const CycleReport& r, const Stamp& at);
    const std::string& Error() const { return error_; }

private:
    bool WriteLine(const std::string& line);

    const std::vector<Variable>& vars_;
    std::FILE* file_;
    const std::string path_;
    std::string error_;
};

}  // namespace fxhost

#endif

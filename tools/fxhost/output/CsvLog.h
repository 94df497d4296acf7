// --csv: one row per poll cycle in a file, for a spreadsheet or a plot. The
// header names each element by the variable's tag, else by its address; the
// values are as ValueText shows them, empty when never read.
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

class CsvLog {
public:
    CsvLog(const std::vector<Variable>& vars, std::FILE* file);
    ~CsvLog();
    CsvLog(const CsvLog&) = delete;
    CsvLog& operator=(const CsvLog&) = delete;

    // Opens path and writes the header; nullptr with a message on failure.
    static CsvLog* Open(const std::string& path, const std::vector<Variable>& vars, std::string* error);
    // The row of a cycle that ended at `at`.
    void Row(const CycleReport& r, const Stamp& at);

private:
    void WriteRow(const std::vector<std::string>& fields);

    const std::vector<Variable>& vars_;
    std::FILE* file_;
};

}  // namespace fxhost

#endif

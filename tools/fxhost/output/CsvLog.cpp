#include "CsvLog.h"

#include "Formats.h"
#include "Printf.h"
#include "Stamp.h"

#include <cerrno>
#include <cstring>

namespace fxhost {

std::string CsvField(const std::string& s)
{
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string q = "\"";
    for (char c : s)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

CsvLog::CsvLog(const std::vector<Variable>& vars, std::FILE* file) : vars_(vars), file_(file)
{
    std::vector<std::string> header = {"time", "t_ms", "cycle", "cycle_ms", "failed_blocks"};
    for (const Variable& v : vars_) {
        const std::string name = v.Name();
        // A variable of several elements: one column each, "tag[2]" or "D102".
        for (int i = 0; i < v.count; ++i)
            header.push_back(v.count == 1    ? name
                             : v.tag.empty() ? v.ElementName(i)
                                             : v.tag + "[" + std::to_string(i) + "]");
    }
    WriteRow(header);
}

CsvLog::~CsvLog() { std::fclose(file_); }

CsvLog* CsvLog::Open(const std::string& path, const std::vector<Variable>& vars, std::string* error)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        *error = "--csv " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return new CsvLog(vars, f);
}

void CsvLog::WriteRow(const std::vector<std::string>& fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i)
        line += (i ? "," : "") + CsvField(fields[i]);
    // CRLF ends a record, as RFC 4180 has it and spreadsheets expect.
    line += "\r\n";
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
}

void CsvLog::Row(const CycleReport& r, const Stamp& now)
{
    std::vector<std::string> row = {now.time, std::to_string(now.tMs), std::to_string(r.cycle),
                                    Printf("%.3f", r.poll.ms), std::to_string(r.failedBlocks)};
    for (size_t vi = 0; vi < vars_.size(); ++vi) {
        const Variable& v = vars_[vi];
        for (int i = 0; i < v.count; ++i) {
            const bool have = !r.NeverRead(vi) && vi < r.values.size() && i < static_cast<int>(r.values[vi].size());
            row.push_back(have ? ValueText(v, r.values[vi][static_cast<size_t>(i)]) : std::string());
        }
    }
    WriteRow(row);
}

}  // namespace fxhost

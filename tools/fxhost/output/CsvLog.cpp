#include "CsvLog.h"

#include "Formats.h"
#include "Keys.h"
#include "Printf.h"
#include "Stamp.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fxhost {

namespace {

std::string Join(const std::vector<std::string>& fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i)
        line += (i ? "," : "") + CsvField(fields[i]);
    return line;
}

// The first line of a file, without its line end; empty for an empty file.
std::string FirstLine(std::FILE* f)
{
    std::string line;
    for (int c; (c = std::fgetc(f)) != EOF && c != '\n';)
        line.push_back(static_cast<char>(c));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// A FIFO is opened without blocking, which fails at once when no program
// reads it; its rows are then written blocking, on the display's thread.
std::FILE* OpenForWriting(const std::string& path, bool append, std::string* error)
{
    struct stat st;
    const bool fifo = stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | (fifo ? O_NONBLOCK : O_CREAT | (append ? O_APPEND : O_TRUNC)),
                        0644);
    if (fd < 0) {
        *error = "--csv " + path + ": " +
                 (errno == ENXIO ? "no program reads this FIFO; start its reader first, then fxhost"
                                 : std::string(std::strerror(errno)));
        return nullptr;
    }
    if (fifo)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, append ? "a" : "w");
    if (!f) {
        *error = "--csv " + path + ": " + std::strerror(errno);
        close(fd);
    }
    return f;
}

}  // namespace

std::string CsvField(const std::string& s)
{
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string q = "\"";
    for (char c : s)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

CsvLog::CsvLog(const std::vector<Variable>& vars, std::FILE* file, std::string path)
    : vars_(vars), file_(file), path_(std::move(path))
{
}

CsvLog::~CsvLog() { std::fclose(file_); }

std::string CsvLog::Header(const std::vector<Variable>& vars)
{
    std::vector<std::string> header = {"time", "t_ms", "cycle", "cycle_ms", "failed_blocks"};
    for (std::string& c : CsvColumns(vars))
        header.push_back(std::move(c));
    return Join(header);
}

CsvLog* CsvLog::Open(const std::string& path, const std::vector<Variable>& vars, CsvExisting existing,
                     std::string* error)
{
    const std::string header = Header(vars);
    struct stat st;
    const bool file = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    bool append = false;
    if (file && existing == CsvExisting::Refuse) {
        *error = "--csv " + path + ": the file exists; --append adds rows to it, --force replaces it";
        return nullptr;
    }
    if (file && existing == CsvExisting::Append) {
        std::FILE* old = std::fopen(path.c_str(), "r");
        const std::string first = old ? FirstLine(old) : std::string();
        if (old)
            std::fclose(old);
        if (!first.empty() && first != header) {
            *error = "--csv " + path + ": its header is not this run's columns, rows cannot be appended; "
                     "choose another file, or --force to replace it";
            return nullptr;
        }
        append = !first.empty();
    }
    std::FILE* f = OpenForWriting(path, append, error);
    if (!f)
        return nullptr;
    // A device that takes nothing (a full disk, /dev/full) shows it at the
    // first row's flush: a failed write, not a bad option.
    if (!append)
        std::fputs((header + "\r\n").c_str(), f);
    return new CsvLog(vars, f, path);
}

// CRLF ends a record, as RFC 4180 has it and spreadsheets expect.
bool CsvLog::WriteLine(const std::string& text)
{
    const std::string line = text + "\r\n";
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), file_) == line.size() && std::fflush(file_) == 0)
        return true;
    error_ = "--csv " + path_ + ": rows could not be written (" + std::strerror(errno ? errno : EIO) +
             "); make room on its disk or choose another file";
    return false;
}

std::vector<std::string> CsvLog::Fields(const std::vector<Variable>& vars, const CycleReport& r, const Stamp& now)
{
    std::vector<std::string> row = {now.time, std::to_string(now.tMs), std::to_string(r.cycle),
                                    Printf("%.3f", r.poll.ms), std::to_string(r.failedBlocks)};
    for (size_t vi = 0; vi < vars.size(); ++vi) {
        const Variable& v = vars[vi];
        const bool never = r.NeverRead(vi);
        for (int i = 0; i < v.count; ++i) {
            const bool have = !never && vi < r.values.size() && i < static_cast<int>(r.values[vi].size());
            row.push_back(have ? ValueText(v, r.values[vi][static_cast<size_t>(i)]) : std::string());
        }
        const bool failing = vi < r.failing.size() && r.failing[vi];
        row.push_back(never ? std::string() : Printf("%.1f", r.agesMs[vi]));
        row.push_back(never || failing ? "1" : "0");
    }
    return row;
}

bool CsvLog::Row(const CycleReport& r, const Stamp& now) { return WriteLine(Join(Fields(vars_, r, now))); }

}  // namespace fxhost

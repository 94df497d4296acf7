#include "VariablesFile.h"

#include "Printable.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace fxhost {

namespace {

// A UTF-8 byte-order mark, as some editors start a text file with.
const char kByteOrderMark[] = "\xEF\xBB\xBF";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A register type name in any case, then a digit or nothing: read as a
// variable, never as a tag.
bool StartsLikeVariable(const std::string& word)
{
    const fx::RegisterType* t = TypeAtStart(word, true);
    if (!t)
        return false;
    const size_t n = std::strlen(t->name);
    return word.size() == n || IsDigit(word[n]);
}

struct FileReader {
    std::vector<VariableRow>* rows;
    std::map<std::string, std::string> tagsAt;  // tag -> where it was given

    void Line(const std::string& where, std::string line);
    void Fault(const std::string& where, const std::string& text) { rows->push_back({"", "", where, text}); }
};

void FileReader::Line(const std::string& where, std::string line)
{
    const size_t hash = line.find('#');
    if (hash != std::string::npos)
        line.erase(hash);
    std::stringstream ss(line);
    std::vector<std::string> words;
    for (std::string w; ss >> w;)
        words.push_back(w);
    if (words.size() == 2 && !StartsLikeVariable(words[0]) && IsTag(words[0]) && StartsLikeVariable(words[1]))
        return Fault(where, "a tag comes after its variable: " + words[1] + " " + words[0]);
    if (words.size() != 2 || StartsLikeVariable(words[1])) {
        for (const std::string& w : words)
            rows->push_back({w, "", where, ""});
        return;
    }
    const std::string& tag = words[1];
    if (!IsTag(tag))
        return Fault(where, "\"" + tag + "\" is not a tag: letters, digits and _, not starting with a digit");
    const auto seen = tagsAt.find(tag);
    if (seen != tagsAt.end())
        return Fault(where, "the tag " + tag + " is given already, at " + seen->second);
    tagsAt[tag] = where;
    rows->push_back({words[0], tag, where, ""});
}

std::string CannotRead(const std::string& path, int err)
{
    return path + ": cannot read the variables file: " + std::strerror(err);
}

// The bytes of a file one line at a time, each line and the whole file
// bounded so that no file (a device, a pipe without end) takes memory
// without end.
class LineSource {
public:
    explicit LineSource(std::ifstream& in) : in_(in) {}
    enum class Got { Line, End, TooLong, TooBig, Failed };
    Got Next(std::string* line);

private:
    std::ifstream& in_;
    char buf_[4096];
    size_t at_ = 0, end_ = 0;
    long long total_ = 0;
};

LineSource::Got LineSource::Next(std::string* line)
{
    line->clear();
    bool any = false;
    for (;;) {
        if (at_ == end_) {
            in_.read(buf_, sizeof buf_);
            end_ = static_cast<size_t>(in_.gcount());
            at_ = 0;
            if (end_ == 0)
                return in_.bad() ? Got::Failed : any ? Got::Line : Got::End;
        }
        any = true;
        const char* start = buf_ + at_;
        const char* nl = static_cast<const char*>(std::memchr(start, '\n', end_ - at_));
        const size_t n = nl ? static_cast<size_t>(nl - start) : end_ - at_;
        total_ += static_cast<long long>(n + (nl ? 1 : 0));
        if (line->size() + n > kMaxVariablesLine)
            return Got::TooLong;
        if (total_ > kMaxVariablesFile)
            return Got::TooBig;
        line->append(start, n);
        at_ += n + (nl ? 1 : 0);
        if (nl)
            return Got::Line;
    }
}

bool ReadFile(const std::string& path, FileReader* reader, std::string* error)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = path + ": is a directory, not a variables file: no variables";
        return false;
    }
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = CannotRead(path, errno ? errno : EIO);
        return false;
    }
    LineSource source(in);
    std::string line;
    for (int lineNo = 1;; ++lineNo) {
        const LineSource::Got got = source.Next(&line);
        const std::string where = path + ":" + std::to_string(lineNo);
        if (got == LineSource::Got::End)
            return true;
        if (got == LineSource::Got::Failed) {
            *error = CannotRead(path, errno ? errno : EIO);
            return false;
        }
        if (got == LineSource::Got::TooLong) {
            *error = where + ": a line longer than " + std::to_string(kMaxVariablesLine) +
                     " bytes: not a variables file";
            return false;
        }
        if (got == LineSource::Got::TooBig) {
            *error = where + ": the file runs past " + std::to_string(kMaxVariablesFile) +
                     " bytes, the most a variables file holds";
            return false;
        }
        if (lineNo == 1 && line.compare(0, 3, kByteOrderMark) == 0)
            line.erase(0, 3);
        const size_t nul = line.find('\0');
        if (nul != std::string::npos) {
            *error = path + (lineNo == 1 && nul == 0 ? std::string(": starts with a NUL byte")
                                                     : ": line " + std::to_string(lineNo) + " holds a NUL byte") +
                     ": not a text file of variables";
            return false;
        }
        reader->Line(where, line);
    }
}

}  // namespace

bool IsTag(const std::string& word)
{
    if (word.empty() || IsDigit(word[0]))
        return false;
    for (char c : word)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return true;
}

bool ReadVariableRows(const std::vector<std::string>& args, const std::vector<std::string>& files,
                      std::vector<VariableRow>* rows, std::string* error)
{
    for (const std::string& a : args)
        rows->push_back({a, "", "", ""});
    FileReader reader{rows, {}};
    for (const std::string& file : files)
        if (!ReadFile(file, &reader, error)) {
            *error = Printable(*error);
            return false;
        }
    return true;
}

bool ParseVariableRows(const DriverApi& api, const std::vector<VariableRow>& rows, std::vector<Variable>* vars,
                       std::string* error)
{
    std::string faults;
    for (const VariableRow& row : rows) {
        std::string fault = row.fault;
        Variable v;
        if (!fault.empty() || !ParseVariable(api, row.text, 0, &v, &fault)) {
            faults += (faults.empty() ? "" : "\n") + Printable((row.where.empty() ? "" : row.where + ": ") + fault);
            continue;
        }
        v.tag = row.tag;
        vars->push_back(v);
    }
    *error = faults;
    return faults.empty();
}

}  // namespace fxhost

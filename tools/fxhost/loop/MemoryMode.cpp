#include "MemoryMode.h"

#include "FrameSize.h"
#include "MemoryImage.h"
#include "MemoryRuns.h"
#include "PortAdvice.h"
#include "Printable.h"

#include <QFile>
#include <algorithm>
#include <map>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace fxhost {

namespace {

// The exit codes of a transfer (docs/fxhost-memory.md): 1 also for a line
// that failed, 2..4 as for any run.
constexpr int kExitDiffers = kExitRuntime;     // elements read back other than the file holds
constexpr int kExitIncomplete = kExitWriteFailed;  // elements not read, or writes given up
constexpr int kExitInterrupted = 130;

// Each line of a message of several (every bad line of a file) its own.
int Fail(int code, const std::string& message)
{
    std::istringstream lines(message);
    for (std::string line; std::getline(lines, line);)
        std::fprintf(stderr, "fxhost: %s\n", line.c_str());
    return code;
}

// A line of the result: text, or with --json its record.
void Say(const Options& opts, const std::string& text, const QJsonObject& json)
{
    if (opts.json)
        std::printf("%s\n", QJsonDocument(json).toJson(QJsonDocument::Compact).constData());
    else
        std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

QJsonObject Record(const char* event, const char* mode, const std::string& text)
{
    return QJsonObject{{QStringLiteral("event"), QString::fromLatin1(event)},
                       {QStringLiteral("mode"), QString::fromLatin1(mode)},
                       {QStringLiteral("text"), QString::fromStdString(text)}};
}

std::string UtcNow()
{
    const std::time_t now = std::time(nullptr);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return buf;
}

std::string LineText(const Options& opts)
{
    return opts.port + " " + opts.line.Text() + ", station " + std::to_string(opts.station);
}

bool OpenLine(const Options& opts, fxserial::Line* line, std::string* error)
{
    if (line->Open(opts.port, opts.line, error))
        return true;
    *error += PortAdvice(line->Failure(), opts.port);
    return false;
}

const char* EndText(PhaseEnd end)
{
    return end == PhaseEnd::Interrupted ? "interrupted" : end == PhaseEnd::LineFailed ? "the line failed" : "";
}

// Prints each difference and the count; true when none differ and all
// were read.
bool ReportCompared(const Options& opts, const char* mode, const Compared& c, const char* fileWord,
                    const char* readWord)
{
    for (const Difference& d : c.differ) {
        const std::string name = CellName(*d.file.reg, d.file.elem);
        QJsonObject json{{QStringLiteral("event"), QStringLiteral("difference")},
                         {QStringLiteral("mode"), QString::fromLatin1(mode)},
                         {QStringLiteral("element"), QString::fromStdString(name)},
                         {QStringLiteral("file"), static_cast<double>(d.file.value)},
                         {QStringLiteral("controller"), static_cast<double>(d.read)}};
        Say(opts, name + ": " + fileWord + " " + std::to_string(d.file.value) + ", " + readWord + " " +
                      std::to_string(d.read), json);
    }
    if (!c.unread.empty()) {
        const std::string spans = SpansText(c.unread);
        QJsonObject json = Record("unread", mode, spans);
        Say(opts, std::string(mode) + ": not read from the controller: " + spans, json);
    }
    return c.differ.empty() && c.unread.empty();
}

std::vector<Variable> ParseRanges(const Options& opts, const DriverApi& api, std::string* error)
{
    const std::vector<std::string> texts = opts.variables.empty() ? DefaultRanges(opts.backupAll) : opts.variables;
    std::vector<Variable> pieces;
    for (const std::string& text : texts) {
        Variable range;
        if (!ParseRange(api, text, &range, error))
            return {};
        for (const Variable& p : LeastTimePieces(api, range, opts, error))
            pieces.push_back(p);
        if (!error->empty())
            return {};
    }
    return pieces;
}

int Backup(const Options& opts, const DriverApi& api)
{
    std::string error;
    std::vector<Variable> pieces = ParseRanges(opts, api, &error);
    if (pieces.empty())
        return Fail(kExitUsage, error.empty() ? "--backup: no elements to read" : error);
    // An earlier backup is a site's record: replaced only when asked.
    if (QFile::exists(QString::fromStdString(opts.backupFile)) && !opts.force)
        return Fail(kExitUsage, "--backup " + opts.backupFile +
                                    " is there: give another name, or --force to replace it");
    fxserial::Line line;
    if (!OpenLine(opts, &line, &error))
        return Fail(kExitDevice, error);
    pieces = ParseRanges(WithControllerScan(opts, api, line), api, &error);
    const ReadResults r = ReadOnLine(opts, api, line, pieces, "backup");
    if (r.end == PhaseEnd::Interrupted)
        return Fail(kExitInterrupted, "--backup interrupted: " + opts.backupFile + " not written");
    std::vector<Cell> cells;
    std::vector<Variable> unread;
    for (const Variable& p : pieces) {
        const auto got = r.read.find(KeyOf(p));
        if (got == r.read.end())
            unread.push_back(p);
        else
            cells.insert(cells.end(), got->second.begin(), got->second.end());
    }
    std::vector<std::string> unreadTexts;
    if (!unread.empty())
        unreadTexts.push_back(SpansText(unread));
    const std::vector<std::string> header = {
        "FX controller memory, read by fxhost " FXHOST_VERSION " at " + UtcNow(),
        "line: " + LineText(opts),
        "ranges: " + SpansText(pieces),
        std::to_string(cells.size()) + " elements read; load with fxsim --memory, restore with fxhost --restore"};
    const std::string text = MemoryText(header, cells, unreadTexts);
    // Under a name of its own until complete: the final name never holds a
    // partial file.
    const QString final = QString::fromStdString(opts.backupFile);
    const QString partial = final + QStringLiteral(".partial");
    QFile file(partial);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                         file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size()) &&
                         file.flush();
    const QString why = file.errorString();
    file.close();
    if (!written || (QFile::exists(final) && !QFile::remove(final)) || !QFile::rename(partial, final)) {
        QFile::remove(partial);
        return Fail(kExitRuntime, "--backup " + opts.backupFile + ": not written: " +
                                      (written ? std::string("cannot replace it") : why.toStdString()));
    }
    const std::string summary = "backup: " + std::to_string(cells.size()) + " elements into " + opts.backupFile +
                                (unread.empty() ? "" : "; not read: " + unreadTexts[0]) +
                                (r.end == PhaseEnd::LineFailed ? " (" + std::string(EndText(r.end)) + ")" : "");
    Say(opts, summary, Record(unread.empty() ? "done" : "incomplete", "backup", summary));
    return unread.empty() ? kExitOk : kExitIncomplete;
}

int Compare(const Options& opts, const DriverApi& api)
{
    std::vector<Cell> cells;
    std::string error;
    if (!ReadMemoryFile(api, opts.compareFile, &cells, &error))
        return Fail(kExitUsage, error);
    std::vector<Variable> runs = LeastTimeRuns(api, cells, opts, false, &error);
    if (runs.empty())
        return Fail(kExitUsage, error.empty() ? "--compare " + opts.compareFile + ": no elements in it" : error);
    fxserial::Line line;
    if (!OpenLine(opts, &line, &error))
        return Fail(kExitDevice, error);
    runs = LeastTimeRuns(api, cells, WithControllerScan(opts, api, line), false, &error);
    const ReadResults r = ReadOnLine(opts, api, line, runs, "compare");
    const Compared c = CompareCells(cells, runs, r.read);
    const bool same = ReportCompared(opts, "compare", c, "file", "controller");
    std::string summary = "compare: " + std::to_string(c.differ.size()) + " of " + std::to_string(cells.size()) +
                          " elements differ";
    if (!c.unread.empty())
        summary += ", " + std::to_string(cells.size() - c.same - c.differ.size()) + " not read";
    if (r.end != PhaseEnd::Finished)
        summary += " (" + std::string(EndText(r.end)) + ")";
    QJsonObject json = Record("summary", "compare", summary);
    json.insert(QStringLiteral("differ"), static_cast<double>(c.differ.size()));
    json.insert(QStringLiteral("elements"), static_cast<double>(cells.size()));
    Say(opts, summary, json);
    if (r.end == PhaseEnd::Interrupted)
        return kExitInterrupted;
    return !c.unread.empty() ? kExitIncomplete : same ? kExitOk : kExitDiffers;
}


// Why a device of the file is not written, or empty when it is.
std::string NotRestored(const Options& opts, const fx::RegisterType& t)
{
    if (t.forceBase < 0 && t.kind == ElemKind::Bit)
        return "inputs: the controller's own";
    if ((t.id == fx::RegId::SM || t.id == fx::RegId::SD) && !opts.restoreSystem)
        return "system devices: add --restore-system";
    if ((t.id == fx::RegId::T || t.id == fx::RegId::C) && !opts.restoreContacts)
        return "contacts: add --restore-contacts";
    return std::string();
}

std::vector<Cell> CellsOfRuns(const std::vector<Variable>& runs, const std::vector<Cell>& sorted)
{
    std::vector<Cell> cells;
    for (const Variable& run : runs) {
        auto it = std::lower_bound(sorted.begin(), sorted.end(), Cell{run.reg, run.elem, 0});
        for (int i = 0; i < run.count && it != sorted.end(); ++i, ++it)
            cells.push_back(*it);
    }
    return cells;
}

bool Confirmed(const Options& opts, long long elements)
{
    if (opts.yes || !isatty(STDIN_FILENO))
        return true;
    std::fprintf(stderr, "fxhost: write %lld elements of %s to the controller on %s? [y/N] ", elements,
                 opts.restoreFile.c_str(), LineText(opts).c_str());
    std::fflush(stderr);
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

void SaySpans(const Options& opts, const char* event, const std::string& what, const std::vector<Variable>& runs)
{
    if (runs.empty())
        return;
    const std::string spans = SpansText(runs);
    Say(opts, "restore: " + what + ": " + spans, Record(event, "restore", spans));
}

int Restore(const Options& opts, const DriverApi& api)
{
    std::vector<Cell> cells;
    std::string error;
    if (!ReadMemoryFile(api, opts.restoreFile, &cells, &error))
        return Fail(kExitUsage, error);
    std::vector<Cell> toWrite;
    std::map<std::string, long long> skipped;  // by device and why
    for (const Cell& c : cells) {
        const std::string why = NotRestored(opts, *c.reg);
        if (why.empty())
            toWrite.push_back(c);
        else
            ++skipped[std::string(c.reg->name) + " (" + why + ")"];
    }
    for (const auto& s : skipped)
        Say(opts, "restore: not written: " + std::to_string(s.second) + " elements of " + s.first,
            Record("skipped", "restore", s.first));
    std::vector<Variable> runs = LeastTimeRuns(api, toWrite, opts, true, &error);
    if (runs.empty())
        return Fail(kExitUsage, error.empty() ? "--restore " + opts.restoreFile + ": nothing in it to write" : error);
    std::vector<WriteRequest> writes;
    for (const Variable& run : runs)
        writes.push_back(WriteOf(run, toWrite));
    const std::string plan = std::to_string(toWrite.size()) + " elements in " + std::to_string(writes.size()) +
                             " write frames: " + SpansText(runs);
    if (opts.checkOnly) {
        Say(opts, "restore --check: would write " + plan, Record("plan", "restore", plan));
        return kExitOk;
    }
    if (!Confirmed(opts, static_cast<long long>(toWrite.size())))
        return Fail(kExitUsage, "--restore: not confirmed, nothing written (--yes writes without asking)");
    fxserial::Line line;
    if (!OpenLine(opts, &line, &error))
        return Fail(kExitDevice, error);
    // The frames again, now that the controller may have told its scan.
    const Options sized = WithControllerScan(opts, api, line);
    runs = LeastTimeRuns(api, toWrite, sized, true, &error);
    writes.clear();
    for (const Variable& run : runs)
        writes.push_back(WriteOf(run, toWrite));

    const WriteResults w = WriteOnLine(opts, api, line, writes);
    std::vector<Variable> written, givenUp, inFlight, notReached;
    for (const Variable& run : runs) {
        const auto it = w.ends.find(KeyOf(run));
        (it == w.ends.end()                    ? notReached
         : it->second == WriteEnd::Done       ? written
         : it->second == WriteEnd::Unfinished ? inFlight
                                              : givenUp)
            .push_back(run);
    }
    // What was written is read back even after an interrupt, so that the
    // report says what is in the controller; a failed line reads nothing.
    const std::vector<Cell> writtenCells = CellsOfRuns(written, toWrite);
    Compared c;
    PhaseEnd verifyEnd = PhaseEnd::Finished;
    std::vector<Variable> verified, unverified = written;
    if (w.end != PhaseEnd::LineFailed && !writtenCells.empty()) {
        const std::vector<Variable> readRuns = LeastTimeRuns(api, writtenCells, sized, false, &error);
        const ReadResults r = ReadOnLine(opts, api, line, readRuns, "verify");
        verifyEnd = r.end;
        c = CompareCells(writtenCells, readRuns, r.read);
        std::vector<Cell> good;
        for (const auto& piece : r.read)
            for (const Cell& cell : piece.second)
                good.push_back(cell);
        std::sort(good.begin(), good.end());
        std::vector<Cell> same;
        for (const Cell& g : good) {
            const auto it = std::lower_bound(writtenCells.begin(), writtenCells.end(), g);
            if (it != writtenCells.end() && it->reg == g.reg && it->elem == g.elem && it->value == g.value)
                same.push_back(g);
        }
        verified = RunsOf(api, same, opts.maxUnits, true, &error);
        unverified = c.unread;
    }
    ReportCompared(opts, "restore", c, "written", "reads back");
    SaySpans(opts, "verified", "written and verified", verified);
    SaySpans(opts, "unverified", "written, not verified", unverified);
    SaySpans(opts, "given_up", "given up by the driver, not written", givenUp);
    SaySpans(opts, "in_flight", "under way when the run ended, may be written", inFlight);
    SaySpans(opts, "not_written", std::string("not written (") +
                                      EndText(w.end == PhaseEnd::Finished ? verifyEnd : w.end) + ")", notReached);
    const bool ok = w.end == PhaseEnd::Finished && verifyEnd == PhaseEnd::Finished && givenUp.empty() &&
                    inFlight.empty() && notReached.empty() && c.differ.empty() && c.unread.empty();
    const std::string summary = ok ? "restore: done: " + std::to_string(toWrite.size()) + " elements written and verified"
                                   : "restore: incomplete: " + std::to_string(c.same) + " of " +
                                         std::to_string(toWrite.size()) + " elements written and verified";
    Say(opts, summary, Record(ok ? "done" : "incomplete", "restore", summary));
    if (w.end == PhaseEnd::Interrupted || verifyEnd == PhaseEnd::Interrupted)
        return kExitInterrupted;
    return ok ? kExitOk : !c.differ.empty() ? kExitDiffers : kExitIncomplete;
}

}  // namespace

bool IsMemoryMode(const Options& opts)
{
    return !opts.backupFile.empty() || !opts.compareFile.empty() || !opts.restoreFile.empty();
}

bool CheckMemoryMode(const Options& o, std::string* error)
{
    const int modes = !o.backupFile.empty() + !o.compareFile.empty() + !o.restoreFile.empty();
    if (modes > 1)
        *error = "--backup, --compare and --restore are runs of their own: give one";
    else if (modes == 1 && (o.forecast || !o.varFiles.empty() || !o.writes.empty() || !o.csvFile.empty()))
        *error = "a --backup, --compare or --restore polls nothing: leave out --forecast, --vars-file, --write "
                 "and --csv";
    else if (o.backupFile.empty() && (o.backupAll || !o.variables.empty()) && modes == 1)
        *error = "ranges and --backup-all go with --backup only";
    else if (o.backupFile.empty() && o.backupAll)
        *error = "--backup-all goes with --backup";
    else if (o.restoreFile.empty() && (o.restoreSystem || o.restoreContacts || o.yes))
        *error = "--restore-system, --restore-contacts and --yes go with --restore";
    else if (o.checkOnly && modes == 1 && o.restoreFile.empty())
        *error = "--check goes with --restore only among the memory transfers";
    else if (!o.restoreFile.empty() && o.runMode != fx_contract::kRunModeSendWrites)
        *error = "--restore writes to the controller: leave out --run-mode";
    else if (o.backupAll && !o.variables.empty())
        *error = "--backup-all adds devices to the default ranges: give ranges or --backup-all, not both";
    return error->empty();
}

int RunMemoryMode(const Options& opts, const DriverApi& api)
{
    CatchMemorySignals();
    if (!opts.backupFile.empty())
        return Backup(opts, api);
    if (!opts.compareFile.empty())
        return Compare(opts, api);
    return Restore(opts, api);
}

}  // namespace fxhost

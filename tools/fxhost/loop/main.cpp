// fxhost: a command-line host runtime for the FX link driver.
#include "Display.h"
#include "DriverApi.h"
#include "Forecast.h"
#include "Host.h"
#include "Keys.h"
#include "MemoryMode.h"
#include "Printable.h"
#include "CommandLine.h"
#include "PortAdvice.h"
#include "Recorder.h"
#include "SerialLine.h"
#include "Stamp.h"
#include "Variables.h"
#include "VariablesFile.h"

#include <csignal>
#include <sys/stat.h>
#include <cstdio>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace fxhost;

namespace {

// A message of several lines (every bad line of a variables file) gives
// each its own "fxhost: " line.
int Fail(int code, const std::string& message)
{
    std::istringstream lines(message);
    for (std::string line; std::getline(lines, line);)
        std::fprintf(stderr, "fxhost: %s\n", line.c_str());
    return code;
}

// A --write may name a variable by its tag in the variables files.
bool ReadWrites(const Options& opts, const DriverApi& api, const std::vector<Variable>& vars,
                std::vector<WriteRequest>* writes, std::string* error)
{
    for (const std::string& t : opts.writes) {
        WriteRequest w;
        if (!ParseWrite(api, t, &w, error, &vars)) {
            *error = Printable("--write " + *error);
            return false;
        }
        if (!w.var.Writable() && opts.runMode == fx_contract::kRunModeSendWrites) {
            *error = Printable("--write " + t + ": inputs (X) cannot be written to the controller");
            return false;
        }
        writes->push_back(w);
    }
    return true;
}

// --check: the registers each variable and write covers.
void PrintChecked(const std::vector<Variable>& vars, const std::vector<WriteRequest>& writes)
{
    for (const Variable& v : vars)
        std::printf("%s: %s%s\n", v.text.c_str(), Covered(v).c_str(), v.tag.empty() ? "" : (", tag " + v.tag).c_str());
    for (const WriteRequest& w : writes)
        std::printf("write %s\n", w.Describe().c_str());
}

// Commands may come on standard input: a terminal, a pipe, a socket or a
// file with something in it. /dev/null or a closed input brings none.
bool InputMayHoldCommands(const Options& opts)
{
    if (!opts.readStdin)
        return false;
    if (isatty(STDIN_FILENO))
        return true;
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0)
        return false;
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_size > 0);
}

// A run with nothing to poll, nothing to write and no commands to read has
// nothing to do.
std::string NoVariablesMessage(const Options& opts, bool nothingElse)
{
    std::string where = "name them on the command line or in --vars-file";
    if (!opts.varFiles.empty()) {
        where.clear();
        for (const std::string& file : opts.varFiles)
            where += (where.empty() ? "" : ", ") + file;
        where += opts.varFiles.size() == 1 ? " holds none" : " hold none";
    }
    return "no variables to poll (" + where + ")" +
           (nothingElse ? ", no --write and no commands on standard input" : "");
}

Display::Mode OutputMode(const Options& opts)
{
    if (opts.json)
        return Display::Mode::Json;
    return opts.plain || !isatty(STDOUT_FILENO) ? Display::Mode::Lines : Display::Mode::Table;
}

std::string Header(const Options& opts, const fxserial::Line& line)
{
    return "fxhost  " + opts.port + "  " + opts.line.Text() + (line.IsPty() ? " (pseudo-terminal)" : "") +
           "  station " + std::to_string(opts.station) +
           (InputMayHoldCommands(opts) ? "   type set VAR VALUE / get VAR / quit" : "");
}

// --forecast: the screen planned and one cycle dry-run through the driver,
// with no line.
int Forecast(const Options& opts, const DriverApi& api, const std::vector<Variable>& vars)
{
    // The driver keeps a pointer to it until the process ends.
    static ComInfo info;
    RegisterComInfo(opts, api, &info);
    QList<Keyboard> records = PollRecords(vars);
    CycleFrames cycle;
    std::string error;
    const PlanInfo plan = PlanForModel(opts, ControllerModel::Of(opts), api, info, records, &cycle, &error);
    if (opts.verbose)
        std::fprintf(stderr, "fxhost: %zu variable(s) planned as %s\n", vars.size(), plan.Text().c_str());
    if (!error.empty())
        return Fail(kExitRuntime, "forecast: " + error);
    const std::string out = opts.json ? ForecastJson(opts, plan, cycle) + "\n" : ForecastText(opts, plan, cycle);
    std::fputs(out.c_str(), stdout);
    return kExitOk;
}

// A run on a line needs --port; a malformed device server address is a
// usage error, not a device that cannot be opened.
bool CheckPort(const Options& opts, std::string* error)
{
    if (opts.port.empty() && !opts.checkOnly && !opts.forecast) {
        *error = "no --port given (see fxhost --help)";
        return false;
    }
    std::string host;
    int port = 0;
    if (fxserial::IsTcpAddress(opts.port) && !fxserial::ParseTcpAddress(opts.port, true, &host, &port, error)) {
        *error = "--port " + *error;
        return false;
    }
    return true;
}

bool LoadDriver(const Options& opts, DriverApi* api, std::string* error)
{
    if (!api->Load(opts.lib.empty() ? DefaultLibraryPath() : opts.lib, error))
        return false;
    if (opts.verbose)
        std::fprintf(stderr, "fxhost: driver library %s%s\n", api->path.c_str(),
                     api->SetLineTiming ? "" : " (older: no SetLineTiming, the poll list is planned by the grouping rule)");
    return true;
}

// Variables given twice or overlapping: one warning naming them all; they
// are still polled and shown, each under its own key.
void WarnRepeats(const std::vector<Variable>& vars)
{
    const std::string repeats = OverlapText(vars);
    if (!repeats.empty())
        std::fprintf(stderr,
                     "fxhost: %s: the same elements asked for more than once; each is shown apart, keyed by "
                     "address and format (D0, D0/h); remove the repeats unless the formats are meant\n",
                     repeats.c_str());
}

CsvExisting CsvPolicy(const Options& opts)
{
    return opts.force ? CsvExisting::Replace : opts.csvAppend ? CsvExisting::Append : CsvExisting::Refuse;
}

void CatchStopSignals()
{
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = &Host::SignalStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// The run proper: the capture, the line, the display and the host's loop.
int RunOnLine(const Options& opts, const DriverApi& api, const std::vector<Variable>& vars,
              const std::vector<WriteRequest>& writes, Input input)
{
    // Before the line is opened: a capture that cannot be made changes
    // nothing on the line.
    std::string error;
    Recorder recorder(opts);
    if (!opts.record.empty() && !recorder.Open(opts.record, vars, &error))
        return Fail(kExitUsage, "--record " + error);

    fxserial::Line line;
    if (!line.Open(opts.port, opts.line, &error))
        return Fail(kExitDevice, error + PortAdvice(line.Failure(), opts.port));
    if (opts.verbose && !line.Note().empty())
        std::fprintf(stderr, "fxhost: %s\n", line.Note().c_str());

    Display display(OutputMode(opts), vars, Header(opts, line), input == Input::Commands,
                    opts.intervalMs);
    if (!opts.csvFile.empty() && !display.OpenCsv(opts.csvFile, CsvPolicy(opts), &error))
        return Fail(kExitUsage, error);
    Host host(opts, api, vars, line, display, input);
    CatchStopSignals();
    for (const WriteRequest& w : writes)
        host.QueueWrite(w);
    if (!opts.record.empty()) {
        recorder.ReportTo(&display);
        host.SetRecorder(&recorder);
    }
    const int status = host.Run();
    const bool recorded = recorder.Close(&error);
    // The sink that failed first ended the run; the capture's own failure
    // is that one or came after it. Either is a runtime failure, which wins
    // over a failed write or get (see --help).
    const int failedStatus = status == kExitOk || status == kExitWriteFailed ? kExitRuntime : status;
    const std::string failed = display.SinkFailure();
    if (!failed.empty())
        return Fail(failedStatus, failed);
    if (!recorded)
        return Fail(failedStatus, "--record " + error);
    return status;
}

// --backup, --compare, --restore: a transfer of the controller's memory, no
// polling. --restore --check opens no port.
int RunMemory(const Options& opts)
{
    std::string error;
    if (opts.port.empty() && !opts.checkOnly)
        return Fail(kExitUsage, "no --port given (see fxhost --help)");
    DriverApi api;
    if (!LoadDriver(opts, &api, &error))
        return Fail(kExitLibrary, error);
    return RunMemoryMode(opts, api);
}

}  // namespace

int main(int argc, char** argv)
{
    // The run's clock starts here: the trace's and the records' milliseconds.
    Now();
    Options opts;
    std::string error;
    if (!ParseOptions(argc, argv, &opts, &error))
        return Fail(kExitUsage, error);
    if (opts.help) {
        std::fputs(HelpText().c_str(), stdout);
        return kExitOk;
    }
    if (opts.version) {
        std::printf("fxhost %s\n", FXHOST_VERSION);
        return kExitOk;
    }
    if (!CheckMemoryMode(opts, &error))
        return Fail(kExitUsage, error);
    if (IsMemoryMode(opts))
        return RunMemory(opts);
    if (!CheckPort(opts, &error))
        return Fail(kExitUsage, error);
    if (opts.csvAppend && (opts.csvFile.empty() || opts.force))
        return Fail(kExitUsage, opts.force ? "--append and --force: choose one (add rows, or replace the file)"
                                           : "--append adds rows to a --csv file: give --csv FILE");

    // The files are read before the library is loaded: a bad file is a usage
    // error whatever the library.
    std::vector<VariableRow> rows;
    if (!ReadVariableRows(opts.variables, opts.varFiles, &rows, &error))
        return Fail(kExitUsage, error);

    DriverApi api;
    if (!LoadDriver(opts, &api, &error))
        return Fail(kExitLibrary, error);

    std::vector<Variable> vars;
    std::vector<WriteRequest> writes;
    if (!ParseVariableRows(api, rows, &vars, &error) || !ReadWrites(opts, api, vars, &writes, &error))
        return Fail(kExitUsage, error);
    WarnRepeats(vars);
    if (opts.checkOnly) {
        if (vars.empty() && writes.empty())
            return Fail(kExitUsage, "--check: nothing to check: no variables and no --write");
        PrintChecked(vars, writes);
        return kExitOk;
    }
    const Input input = InputMayHoldCommands(opts) ? Input::Commands : Input::None;
    if (opts.forecast) {
        if (vars.empty())
            return Fail(kExitUsage, NoVariablesMessage(opts, false));
        return Forecast(opts, api, vars);
    }
    if (vars.empty() && writes.empty() && input == Input::None)
        return Fail(kExitUsage, NoVariablesMessage(opts, true));
    return RunOnLine(opts, api, vars, writes, input);
}

// fxhost: a command-line host runtime for the FX link driver.
#include "Display.h"
#include "DriverApi.h"
#include "Host.h"
#include "Options.h"
#include "SerialPort.h"
#include "Variables.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace fxhost;

namespace {

int Fail(int code, const std::string& message)
{
    std::fprintf(stderr, "fxhost: %s\n", message.c_str());
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    Options opts;
    std::string error;
    if (!ParseOptions(argc, argv, &opts, &error))
        return Fail(kExitUsage, error);
    if (opts.help) {
        std::fputs(HelpText(), stdout);
        return kExitOk;
    }
    if (opts.version) {
        std::printf("fxhost %s\n", FXHOST_VERSION);
        return kExitOk;
    }
    if (opts.port.empty() && !opts.checkOnly)
        return Fail(kExitUsage, "no --port given (see fxhost --help)");

    std::vector<std::string> texts = opts.variables;
    for (const std::string& file : opts.varFiles)
        if (!ReadVariablesFile(file, &texts, &error))
            return Fail(kExitUsage, error);

    DriverApi api;
    const std::string lib = opts.lib.empty() ? DefaultLibraryPath() : opts.lib;
    if (!api.Load(lib, &error))
        return Fail(kExitLibrary, error);
    if (opts.verbose)
        std::fprintf(stderr, "fxhost: driver library %s\n", api.path.c_str());

    std::vector<Variable> vars;
    for (const std::string& t : texts) {
        Variable v;
        if (!ParseVariable(api, t, 0, &v, &error))
            return Fail(kExitUsage, error);
        vars.push_back(v);
    }
    std::vector<WriteRequest> writes;
    for (const std::string& t : opts.writes) {
        WriteRequest w;
        if (!ParseWrite(api, t, &w, &error))
            return Fail(kExitUsage, "--write " + error);
        if (!w.var.Writable() && opts.runMode == 2)
            return Fail(kExitUsage, "--write " + t + ": inputs (X) cannot be written to the controller");
        writes.push_back(w);
    }
    if (opts.checkOnly) {
        for (const Variable& v : vars)
            std::printf("%s: %s element %d, %d element(s)\n", v.text.c_str(), v.type.toStdString().c_str(), v.elem,
                        v.count);
        for (const WriteRequest& w : writes)
            std::printf("write %s: %s element %d, %d byte(s)\n", w.Describe().c_str(),
                        w.var.type.toStdString().c_str(), w.var.elem, w.bytes.size());
        return kExitOk;
    }

    // A host that polls nothing shows nothing and never completes a cycle.
    if (vars.empty()) {
        std::string where = "name them on the command line or in --vars-file";
        if (!opts.varFiles.empty()) {
            where.clear();
            for (const std::string& file : opts.varFiles)
                where += (where.empty() ? "" : ", ") + file;
            where += opts.varFiles.size() == 1 ? " holds none" : " hold none";
        }
        return Fail(kExitUsage, "no variables to poll (" + where + ")");
    }

    SerialPort port;
    if (!port.Open(opts.port, opts.line, &error))
        return Fail(kExitDevice, error);
    if (opts.verbose && !port.Note().empty())
        std::fprintf(stderr, "fxhost: %s\n", port.Note().c_str());

    Display::Mode mode = opts.json ? Display::Mode::Json
                         : (opts.plain || !isatty(STDOUT_FILENO)) ? Display::Mode::Lines
                                                                  : Display::Mode::Table;
    std::string header = "fxhost  " + opts.port + "  " + opts.line.Text() +
                         (port.IsPty() ? " (pseudo-terminal)" : "") + "  station " + std::to_string(opts.station) +
                         (opts.readStdin ? "   type set VAR VALUE / get VAR / quit" : "");
    Display display(mode, vars, header);

    std::signal(SIGPIPE, SIG_IGN);
    Host host(opts, api, vars, port, display);
    struct sigaction sa {};
    sa.sa_handler = &Host::SignalStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    for (const WriteRequest& w : writes)
        host.QueueWrite(w);
    return host.Run();
}

// What a run of fxhost was told: the options record every layer reads, the
// exit codes and the resynchronisation times that follow from the options.
#ifndef FXHOST_OPTIONS_H
#define FXHOST_OPTIONS_H

#include "Mitsubishi_FX.h"
#include "SerialLine.h"

#include <string>
#include <vector>

namespace fxhost {

// Exit codes, as --help documents them.
enum ExitCode {
    kExitOk = 0,
    kExitRuntime = 1,
    kExitUsage = 2,
    kExitDevice = 3,
    kExitLibrary = 4,
    kExitWriteFailed = 5,
};

// How ReCreatReadVarList plans the poll list: for least wire time on this
// line (SetLineTiming first), or by the driver's grouping rule.
enum class PlanMode { Line, Rule };

struct Options {
    std::string port;
    std::string lib;
    fxserial::Settings line;
    int timeoutMs = 0;       // 0: from the baud rate and the reply length
    // The controller's timing: each value told on the command line, or
    // (auto, the default) learned from the replies, and until then these.
    int turnaroundMs = 100;  // allowance for the controller to start answering, past any scan
    int scanMs = 0;          // the controller's program scan; 0 none (it answers after --turnaround)
    int scanJitterMs = 0;    // each scan lasts scanMs..scanMs + scanJitterMs
    bool turnaroundTold = false;
    bool scanTold = false;
    bool scanJitterTold = false;
    int resyncMs = 0;        // quiet line needed after a failed reply without sync reads; 0: ResyncMs()
    bool sync = true;        // after a failed reply, sync reads until the line is in step
    int maxUnits = 32;
    int station = 0;
    int retries = 3;
    int runMode = fx_contract::kRunModeSendWrites;  // in any other the driver writes its local image only
    std::vector<std::string> variables;
    std::vector<std::string> varFiles;
    std::vector<std::string> writes;
    long long cycles = 0;    // 0: unbounded
    double duration = 0;     // seconds, 0: unbounded
    int intervalMs = 0;
    double linkTimeout = 10;  // seconds without a good reply before giving up; 0 never
    bool json = false;
    bool plain = false;
    bool trace = false;
    std::string csvFile;  // --csv: a row per cycle; empty none
    bool csvAppend = false;  // --append: rows below those of a --csv file of the same header
    bool force = false;      // --force: --csv and --record replace a file that is there
    bool verbose = false;
    bool readStdin = true;
    bool checkOnly = false;
    bool forecast = false;
    bool reconnect = false;
    PlanMode plan = PlanMode::Line;
    std::string record;      // --record: the capture file; empty none
    // A memory transfer instead of polling: the file of each; empty none.
    // The ranges of a backup are the variables' place on the command line.
    std::string backupFile;
    std::string compareFile;
    std::string restoreFile;
    bool backupAll = false;        // --backup-all: inputs, contacts and system devices too
    bool restoreSystem = false;    // --restore-system: SM and SD are written too
    bool restoreContacts = false;  // --restore-contacts: T and C contacts are written too
    bool yes = false;              // --yes: a restore asks no confirmation
    bool help = false;
    bool version = false;
};

// The resynchronisation time after a failed exchange whose reply time-out was
// timeoutMs: --resync, else five turnaround allowances (turnaroundMs: the one
// told, or the longest turnaround measured), never less than the time-out.
int ResyncMs(const Options& o, int timeoutMs, double turnaroundMs);

}  // namespace fxhost

#endif

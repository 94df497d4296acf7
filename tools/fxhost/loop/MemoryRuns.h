// The line's part of a memory transfer: pieces read or written through the
// host's once-reads and writer, each run of the host as many as the driver's
// lists hold, with the progress shown as they end.
#ifndef FXHOST_MEMORY_RUNS_H
#define FXHOST_MEMORY_RUNS_H

#include "DriverApi.h"
#include "MemoryImage.h"
#include "Options.h"
#include "Progress.h"
#include "Requests.h"
#include "SerialLine.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fxhost {

// How a phase of a transfer ended.
enum class PhaseEnd { Finished, Interrupted, LineFailed };

struct ReadResults {
    PiecesRead read;
    PhaseEnd end = PhaseEnd::Finished;
};

struct WriteResults {
    std::map<PieceKey, WriteEnd> ends;  // the writes reported, by how they ended
    PhaseEnd end = PhaseEnd::Finished;
};

// The progress a phase shows for these options and pieces.
Progress::Shown ProgressShown(const Options& opts);

// Catches SIGINT and SIGTERM for the host's stop, noting that it came.
void CatchMemorySignals();

ReadResults ReadOnLine(const Options& opts, const DriverApi& api, fxserial::Line& line,
                       const std::vector<Variable>& pieces, const char* what);
// The options to size a transfer's frames by: where the scan is left to
// learn, with the scan the controller keeps (SD8010..SD8012), read once
// before the first frame, as a polling run reads it, and no turnaround beyond
// the scan's end unless one is told; as they are when the scan is told, or
// the read is refused or gives no scan time. The run itself still learns.
Options WithControllerScan(const Options& opts, const DriverApi& api, fxserial::Line& line);
WriteResults WriteOnLine(const Options& opts, const DriverApi& api, fxserial::Line& line,
                         const std::vector<WriteRequest>& writes);

}  // namespace fxhost

#endif

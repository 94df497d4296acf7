// What fxhost shows: a live table on a terminal (TableView), one text line
// per cycle otherwise, or JSON lines; and beside any of them, with --csv, a
// row per cycle in a file. Safe to call from any thread. Lines, JSON and CSV
// are built and written by a thread of the display's own, in the order the
// calls came and stamped with the time of the call: a cycle's record of a
// large screen takes milliseconds to build, which the communication loop
// must not spend between two requests.
#ifndef FXHOST_DISPLAY_H
#define FXHOST_DISPLAY_H

#include "Stats.h"
#include "Variables.h"

#include <QJsonObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fxhost {

class CsvLog;
class TableView;

// printf into a string (at most 511 characters), for the text of every output.
std::string Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A cycle is every poll block answered once or given up. Its frames, bytes
// and time are exactly those of its poll exchanges, repeated requests and
// resynchronisation included; writes and once-reads that ran in between are
// shown beside it, not in it.
struct CycleReport {
    long long cycle = 0;
    Traffic poll;
    double wallMs = 0;    // since the previous cycle ended
    int failed = 0;       // failed poll replies in this cycle
    int blocks = 0;       // poll blocks
    int failedBlocks = 0; // of those, given up in this cycle
    std::string reason;   // what to check, for the last block given up in it
    Traffic writes;
    Traffic gets;
    LineTotals totals;  // the whole run's, as of this cycle's end
    std::vector<std::vector<int64_t>> values;  // per variable, as held in the image
    std::vector<double> agesMs;  // per variable: since its oldest element was last read well; < 0 never
    std::vector<bool> failing;   // per variable: lies in a poll block given up on its last turn

    bool NeverRead(size_t vi) const { return vi >= agesMs.size() || agesMs[vi] < 0; }
    bool LineDown() const { return blocks > 0 && failedBlocks >= blocks; }
    // "good", "degraded" or "down", as the lines and JSON name the line.
    const char* LineState() const { return LineDown() ? "down" : failedBlocks ? "degraded" : "good"; }
};

struct Summary {
    long long cycles = 0;
    double seconds = 0;
    LineTotals totals;
    RequestTotals requests;
    std::string reason;  // why the run ended
    double measuredCycleMs = -1;  // mean poll time of a cycle; < 0 no cycle
    double forecastCycleMs = -1;  // the dry run's forecast; < 0 none
    Turnaround turnaround;        // measured over the good replies
    double assumedTurnaroundMs = 0;
    std::string turnaroundAdvice;  // empty: the assumption fits
};

class Display {
public:
    enum class Mode { Table, Lines, Json };

    // commands: standard input is read for commands, and in table mode the
    // table reads them from the terminal. periodMs: the cycle period asked
    // for (--interval), 0 none.
    Display(Mode mode, const std::vector<Variable>& vars, std::string header, bool commands, int periodMs);
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // --csv: a row per cycle into path from now on; false with a message
    // when it cannot be written.
    bool OpenCsv(const std::string& path, std::string* error);

    // One poll cycle ended.
    void Cycle(CycleReport r);
    // A one-line event: write results, get results, notes; json holds its
    // fields for --json ("event" and the rest; the time is added).
    void Event(const std::string& text, QJsonObject json);
    // A note: {"event":"message","text":...}.
    void Message(const std::string& text);
    // The run ended: the table gives the terminal back, then the summary.
    void Finish(const Summary& s);
    // The user ended the input on the table's terminal (Ctrl-D).
    bool TerminalInputEnded();

private:
    void WriteLine(const std::string& line);
    // Hands a job to the writer thread. Caller holds mutex_.
    void Post(std::function<void()> job);
    void WriterLoop();
    void StopWriter();

    Mode mode_;
    const std::vector<Variable>& vars_;
    std::mutex mutex_;
    std::unique_ptr<TableView> table_;  // mutex_
    std::unique_ptr<CsvLog> csv_;       // written by the writer thread once opened
    std::deque<std::function<void()>> jobs_;  // mutex_
    std::condition_variable jobsReady_;
    bool stopping_ = false;  // mutex_
    std::thread writer_;
};

}  // namespace fxhost

#endif

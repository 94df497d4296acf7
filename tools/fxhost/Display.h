// What fxhost shows: a table refreshed in place on a terminal, one text line
// per cycle otherwise, or JSON lines. Safe to call from any thread.
#ifndef FXHOST_DISPLAY_H
#define FXHOST_DISPLAY_H

#include "Stats.h"
#include "Variables.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fxhost {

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
    Traffic writes;
    Traffic gets;
    LineTotals totals;  // the whole run's, as of this cycle's end
    std::vector<std::vector<int64_t>> values;  // per variable, as held in the image
    std::vector<double> agesMs;  // per variable: since its oldest element was last read well; < 0 never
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

    Display(Mode mode, const std::vector<Variable>& vars, std::string header);

    Mode GetMode() const { return mode_; }
    // One poll cycle ended. The table is redrawn at most every 100 ms unless
    // `force`.
    void Cycle(const CycleReport& r, bool force = false);
    // A one-line event: write results, get results, notes. jsonFields is the
    // body of the JSON object (without braces) for --json.
    void Event(const std::string& text, const std::string& jsonFields);
    void Finish(const Summary& s);
    // A line the user typed was echoed below the table.
    void InputEchoed();

    static std::string JsonString(const std::string& s);
    static std::string CodesText(const std::map<int, long long>& codes);

private:
    void DrawTable();
    std::vector<std::string> TableLines() const;

    Mode mode_;
    const std::vector<Variable>& vars_;
    std::string header_;
    std::mutex mutex_;
    CycleReport last_;
    bool haveCycle_ = false;
    std::vector<std::string> messages_;
    int drawnLines_ = 0;
    long long lastDrawMs_ = -1000;
};

}  // namespace fxhost

#endif

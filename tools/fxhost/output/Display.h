// What fxhost shows: a live table on a terminal (TableView), one text line
// per cycle otherwise, or JSON lines; and beside any of them, with --csv, a
// row per cycle in a file. Safe to call from any thread. Lines, JSON and CSV
// are built and written by a thread of the display's own, in the order the
// calls came and stamped with the time of the call: a cycle's record of a
// large screen takes milliseconds to build, which the communication loop
// must not spend between two requests.
#ifndef FXHOST_DISPLAY_H
#define FXHOST_DISPLAY_H

#include "JsonRecords.h"
#include "Reports.h"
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
    // The cycles' JSON lines, written by the jobs: one at a time.
    CycleLineWriter cycleLines_;
    std::string cycleLine_;
    std::thread writer_;
};

}  // namespace fxhost

#endif

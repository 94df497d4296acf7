// What fxhost shows: a live table on a terminal (TableView), one text line
// per cycle otherwise, or JSON lines; and beside any of them, with --csv, a
// row per cycle in a file. Safe to call from any thread. Lines, JSON and CSV
// are built and written by a thread of the display's own, in the order the
// calls came and stamped with the time of the call: a cycle's record of a
// large screen takes milliseconds to build, which the communication loop
// must not spend between two requests. The writer's queue is bounded: when
// standard output's reader or the CSV's file stops taking lines, what does
// not fit is dropped and counted, said once output moves again and in the
// summary, and memory stays bounded.
#ifndef FXHOST_DISPLAY_H
#define FXHOST_DISPLAY_H

#include "CsvLog.h"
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
#include <utility>
#include <vector>

namespace fxhost {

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
    bool OpenCsv(const std::string& path, CsvExisting existing, std::string* error);

    // A sink that cannot be written (the CSV's file, the capture) ends the
    // run: stop is told the message, which stays readable by SinkFailure()
    // after the run. Set before the run; stop is called once, from any thread.
    void OnSinkFailure(std::function<void(const char*)> stop);
    void SinkFailed(const std::string& message);
    std::string SinkFailure();
    // A line for the summary from another sink ("capture": what became of
    // it), under key in JSON.
    void SummaryNote(const std::string& key, const std::string& text);
    // The summary in labelled lines, as the table gives it, though the
    // output is lines: for a person at a terminal. Set before the run.
    void SummaryInLines(bool on) { summaryInLines_ = on; }
    // No summary, and no last word of the run on stderr: a run of the host's
    // own that the user did not ask for. Set before the run.
    void LeaveOutReport() { summaryLeftOut_ = true; }
    bool ReportLeftOut() const { return summaryLeftOut_; }

    // Jobs the writer holds at most.
    static constexpr size_t kMaxQueuedJobs = 1024;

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
    // Writer thread: the note of what was dropped since the last one.
    void WriteDropped(long long records);
    std::string DroppedText(long long records) const;

    Mode mode_;
    const std::vector<Variable>& vars_;
    std::mutex mutex_;
    std::unique_ptr<TableView> table_;  // mutex_
    std::unique_ptr<CsvLog> csv_;       // written by the writer thread once opened
    bool csvFailed_ = false;            // writer thread: a row was lost, no more are written
    std::deque<std::function<void()>> jobs_;  // mutex_
    std::condition_variable jobsReady_;
    bool stopping_ = false;  // mutex_
    long long dropped_ = 0;       // mutex_: records not written, the queue being full
    long long droppedSaid_ = 0;   // mutex_: of those, told
    std::function<void(const char*)> stop_;  // set before the run
    std::string sinkFailure_;     // mutex_: the first sink's failure; once set, never changed
    std::vector<std::pair<std::string, std::string>> summaryNotes_;  // mutex_
    bool summaryInLines_ = false;  // set before the writer runs, read by Finish
    bool summaryLeftOut_ = false;  // likewise
    // The cycles' JSON lines, written by the jobs: one at a time.
    CycleLineWriter cycleLines_;
    std::string cycleLine_;
    std::thread writer_;
};

}  // namespace fxhost

#endif

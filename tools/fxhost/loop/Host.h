// The host runtime proper: the communication loop on one thread, which asks
// the driver for the next request, exchanges it on the line and hands the
// reply back, around it the writer thread and the command reader, and how
// the run ends.
#ifndef FXHOST_HOST_H
#define FXHOST_HOST_H

#include "Commands.h"
#include "Cycles.h"
#include "Display.h"
#include "DriverApi.h"
#include "Forecast.h"
#include "LineSession.h"
#include "Options.h"
#include "Requests.h"
#include "RunControl.h"
#include "SerialLine.h"
#include "PlanTrial.h"
#include "TimingLearner.h"
#include "Variables.h"

#include <string>
#include <vector>

namespace fxhost {

// Hands the driver fxhost's settings record, filled from the options; the
// record must outlive the library's use of it.
void RegisterComInfo(const Options& opts, const DriverApi& api, ComInfo* info);

// What the run does besides polling: commands from standard input, and
// whether their end ends the run.
enum class Input { None, Commands };

class Recorder;

class Host {
public:
    Host(const Options& opts, const DriverApi& api, const std::vector<Variable>& vars, fxserial::Line& line,
         Display& display, Input input);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // --record: every exchange, callback and cycle's end goes to it as
    // well. Set before Run.
    void SetRecorder(Recorder* r);
    // Queues a write for the writer thread.
    void QueueWrite(const WriteRequest& w) { requests_.QueueWrite(w); }
    // Queues a once-read; the driver must hold the run's settings already
    // (RegisterComInfo), as it cuts the read by them.
    void QueueGet(const Variable& v) { requests_.StartGet(v); }
    // The gets' and writes' ends go to sink, not to the display. Set before Run.
    void SetResultSink(ResultSink sink) { requests_.SetResultSink(std::move(sink)); }
    // Runs until a bound, quit, a signal or a failure; returns the exit code.
    int Run();

    static void SignalStop(int sig);

private:
    static int32_t CallbackEntry(int32_t arg, int32_t ownerKind, int32_t ownerId, int32_t result);

    void RegisterWithDriver();
    void PlanPolls();
    // The controller's scan times, read once at start where the scan is to
    // be learned, before anything else is asked: false when the line failed
    // (*fatal says how).
    bool ReadControllerScans(std::string* fatal);
    void AskControllerScans();
    void TakeControllerScans();
    // At a cycle's end: the timing learned so far into use, the poll list
    // planned again when it changed a frame's cost, the forecast made again.
    void LearnAtCycleEnd(const CycleReport& r);
    // The trial of the line's plan against the grouping rule's: its step
    // after a clean cycle of r. True when it planned again.
    bool TrialStep(const CycleReport& r);
    void Replan(long long cycle);
    void PlanByRule(long long cycle);
    void RemakeForecast(const CycleFrames& frames, bool measureAgain);
    TimingReport MakeTimingReport() const;
    std::string CommunicationLoop(std::string* fatal);
    bool StopDue(std::string* reason);
    bool Exchange(std::string* fatal);
    // The driver's next entry, while the sync read a went unanswered: not
    // sent, handed to DataCom as unanswered and counted.
    bool HandBack(const SyncAttempt& a, Clock::time_point began);
    void TraceSync(const SyncAttempt& a) const;
    void TraceExchange(const QByteArray& frame, const Transfer& t, int expected, const QString& type) const;
    void WaitIdle();
    void PauseBetweenCycles();
    std::string Verdict(const std::string& reason) const;
    void JoinThreads();
    Summary MakeSummary(const std::string& reason);
    std::vector<std::vector<int64_t>> Snapshot() const;
    // The end of --duration; max() when unbounded.
    Clock::time_point DurationEnd() const;

    const Options& opts_;
    const DriverApi& api_;
    const std::vector<Variable>& vars_;
    Display& display_;
    const Input input_;
    RunControl run_;
    CycleAccount cycles_;
    LineSession session_;
    Requests requests_;
    CommandReader commands_;
    QList<Keyboard> keyboards_;  // the poll records handed to ReCreatReadVarList

    // Communication thread only.
    int idleCalls_ = 0;           // ComCommunication calls in a row that returned null
    CycleFrames forecastFrames_;  // one poll cycle, from the dry run or as last seen
    double forecastMs_ = -1;      // the cycle the model forecast; < 0 none
    double assumedTurnaroundMs_ = 0;
    TimingLearner timing_;
    ControllerModel planModel_;   // the timing the poll list was planned for
    int replans_ = 0;
    PlanTrial trial_;
    long long lastReplanCycle_ = 0;
    bool forecastDue_ = false;    // the forecast is made again from the next clean cycle
    // The measured mean poll cycle counts from the cycle after this one.
    long long measuredFrom_ = 0;
    double pollMsAtMark_ = 0;
    enum class ScanRead { NotAsked, Asked, Taken };
    ScanRead scanRead_ = ScanRead::NotAsked;
    Variable scanVar_;            // SD8010:3
    std::string scanNote_;        // why the controller's scan times were not used
    long long settledSeen_ = 0;   // writes settled when last looked at
    long long settleCycle_ = -2;  // the cycle in which the last write settled
    Clock::time_point start_;
    Recorder* recorder_ = nullptr;
    Transfer transfer_;  // the exchange under way; its reply's buffer is reused
};

}  // namespace fxhost

#endif

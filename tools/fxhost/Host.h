// The host runtime proper: the communication loop on one thread, writes from
// a second thread through SetRegisterData, typed commands from a third.
#ifndef FXHOST_HOST_H
#define FXHOST_HOST_H

#include "Display.h"
#include "DriverApi.h"
#include "Options.h"
#include "SerialLine.h"
#include "Variables.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fxhost {

// Hands the driver fxhost's settings record, filled from the options; the
// record must outlive the library's use of it.
void RegisterComInfo(const Options& opts, const DriverApi& api, ComInfo* info);

class Host {
public:
    Host(const Options& opts, const DriverApi& api, const std::vector<Variable>& vars, fxserial::Line& line,
         Display& display);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Queues a write for the writer thread.
    void QueueWrite(const WriteRequest& w);
    // Runs until a bound, quit, a signal or a failure; returns the exit code.
    int Run();
    // From a signal handler or a command: ends the run after the exchange
    // under way.
    void RequestStop(const char* reason);

    static void SignalStop(int sig);

private:
    struct WritePiece {
        int elem = 0;
        int regCount = 0;
        QByteArray bytes;
    };
    std::vector<WritePiece> SplitWrite(const WriteRequest& w) const;

    // How the pieces of one write went.
    struct WriteOutcome {
        int pieces = 0;
        int answered = 0;      // pieces whose callback came (or, local, that were set)
        int failedPieces = 0;  // of those, with a result other than 1
        int lastResult = 0;
        int refusedWith = 1;   // SetRegisterData's return for a piece not queued; 1 none
        int refusedPiece = 0;  // that piece, from 1
        int givenUp = 0;       // write entries the driver gave up
        int code = 0;          // the last DataCom code of those
    };
    enum class WriteStatus { Local, NotQueued, Done, GivenUp, Unfinished };

    struct PendingGet {
        Variable var;
        int pieces = 0;  // once-read entries it holds in the driver's list
        int result = 0;
    };

    static int32_t CallbackEntry(int32_t arg, int32_t ownerKind, int32_t ownerId, int32_t result);
    void OnCallback(int32_t arg, int32_t ownerKind, int32_t ownerId, int32_t result);

    // Run, step by step.
    void RegisterWithDriver();
    void PlanPolls();
    std::string CommunicationLoop(std::string* fatal);
    bool StopDue(std::string* reason);
    bool LinkTimedOut(std::string* fatal) const;
    void JoinThreads();
    Summary MakeSummary(const std::string& reason);

    // One exchange, step by step.
    bool Exchange(std::string* fatal);
    bool Transfer(const QByteArray& frame, int recvLen, std::chrono::steady_clock::time_point deadline,
                  QByteArray* reply, bool* lost, std::string* fatal);
    void Reconnect(std::string* why);
    void Tally(const RW_VAR& var, int32_t rc);
    void NoteBlockState(const RW_VAR& var, int32_t rc);

    void EndCycle();
    void ReportFinishedGets();
    void ReportUnfinishedGets();
    void GetFailed(const Variable& v, const std::string& why);
    bool Resync(int timeoutMs, std::string* fatal);
    void MarkRead(const RW_VAR& block);

    // The writer thread, step by step.
    void WriterLoop();
    bool NextWrite(WriteRequest* w);
    WriteOutcome SendPieces(const WriteRequest& w);
    int AwaitWriteResult();
    WriteStatus StatusOf(const WriteOutcome& o) const;
    void ReportWrite(const WriteRequest& w, const WriteOutcome& o);

    void StdinLoop();
    void HandleCommand(const std::string& line);
    void CommandSet(const std::string& rest);
    void CommandGet(const std::string& rest);
    void CommandQuit();
    void WaitForWrites();
    void StartGet(const Variable& v);
    void Note(const std::string& text);
    // The reply time-out the resynchronisation goes by, and when the wait for
    // a reply to a request sent at `sent` ends.
    int ReplyTimeoutMs(int sendLen, int recvLen) const;
    std::chrono::steady_clock::time_point ReplyDeadline(std::chrono::steady_clock::time_point sent, int sendLen,
                                                        int recvLen) const;
    // The end of --duration; max() when unbounded.
    std::chrono::steady_clock::time_point DurationEnd() const;
    // Wakes the communication loop when it waits with nothing due.
    void WorkQueued();
    std::vector<std::vector<int64_t>> Snapshot() const;
    std::string ValuesJson(const Variable& v, const std::vector<int64_t>& vals) const;

    const Options& opts_;
    const DriverApi& api_;
    const std::vector<Variable>& vars_;
    fxserial::Line& line_;
    Display& display_;
    QList<Keyboard> keyboards_;  // the poll records handed to ReCreatReadVarList

    std::atomic<bool> stop_{false};
    std::atomic<const char*> stopReason_{nullptr};
    // Readable from the stop on, for whoever waits on file descriptors; a
    // signal handler may write it.
    int stopFd_ = -1;
    // Readable once a write or a get was queued with the driver.
    int workFd_ = -1;

    // Writes and once-reads in progress; the callback reports into these.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<WriteRequest> writeQueue_;
    bool writeInFlight_ = false;
    int writeResult_ = 0;     // callback result for the piece in flight; 0 none yet
    int writeGivenUp_ = 0;    // write entries of the write in flight given up
    int writeLastCode_ = 0;   // the DataCom code of the last of those
    std::atomic<int> writesOutstanding_{0};   // queued and not yet reported
    std::atomic<long long> writesSettled_{0}; // reported, the whole run
    int writesDone_ = 0;
    int writesFailed_ = 0;
    int writesLocal_ = 0;
    int writesUnfinished_ = 0;
    std::map<int, PendingGet> gets_;  // by owner id
    int nextGetId_ = 1;
    // Once-read pieces queued by fxhost and not yet finished. fxhost is the
    // only one adding once-reads, so the driver's list holds no more than
    // this: a get that does not fit beside them is refused before the call.
    int onceOutstanding_ = 0;
    int getsDone_ = 0;
    int getsFailed_ = 0;
    int strayCallbacks_ = 0;  // callbacks for no write or get of ours

    // Communication thread only.
    long long goodPollReplies_ = 0;  // poll blocks answered well, the whole run
    long long cycles_ = 0;
    int pollBlocks_ = 0;  // poll blocks the driver planned
    int pollTurns_ = 0;   // poll blocks that had their turn in this cycle
    int idleCalls_ = 0;   // ComCommunication calls in a row that returned null
    double pollMsTotal_ = 0;   // poll time of the cycles completed
    double forecastMs_ = -1;   // the cycle the dry run forecast; < 0 none
    long long settledSeen_ = 0;   // writesSettled_ when last looked at
    long long settleCycle_ = -2;  // the cycle in which the last write settled
    long long frames_ = 0, bytesSent_ = 0, bytesReceived_ = 0, failed_ = 0;
    long long lateBytes_ = 0, resyncs_ = 0, reconnects_ = 0;
    std::map<int, long long> codes_;  // DataCom results other than 1
    std::set<std::pair<std::string, int>> failingBlocks_;  // poll blocks given up on their last turn
    int cycleFailed_ = 0, cycleFailedBlocks_ = 0;
    Traffic cyclePoll_, cycleWrites_, cycleGets_;
    // Per variable, per unit of UnitsOf(): when it was last read well.
    std::vector<UnitRange> varUnits_;
    std::vector<std::vector<std::chrono::steady_clock::time_point>> readAt_;
    std::chrono::steady_clock::time_point start_, cycleStart_, lastGood_;

    std::thread writer_;
    std::thread reader_;
};

}  // namespace fxhost

#endif

// The host runtime proper: the communication loop on one thread, writes from
// a second thread through SetRegisterData, typed commands from a third.
#ifndef FXHOST_HOST_H
#define FXHOST_HOST_H

#include "Display.h"
#include "DriverApi.h"
#include "Options.h"
#include "SerialPort.h"
#include "Variables.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fxhost {

class Host {
public:
    Host(const Options& opts, const DriverApi& api, const std::vector<Variable>& vars, SerialPort& port,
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

    struct PendingGet {
        Variable var;
        int pieces = 0;  // once-read entries it holds in the driver's list
        int result = 0;
    };

    static int32_t CallbackEntry(int32_t arg, int32_t ownerKind, int32_t ownerId, int32_t result);
    void OnCallback(int32_t arg, int32_t ownerKind, int32_t ownerId, int32_t result);

    bool Exchange(std::string* fatal);
    void EndCycle();
    void ReportFinishedGets();
    void ReportUnfinishedGets();
    void GetFailed(const Variable& v, const std::string& why);
    bool Resync(int timeoutMs, std::string* fatal);
    void MarkRead(const RW_VAR& block);
    void WriterLoop();
    void StdinLoop();
    void HandleCommand(const std::string& line);
    void StartGet(const Variable& v);
    void Note(const std::string& text);
    int ReplyTimeoutMs(int sendLen, int recvLen) const;
    std::vector<std::vector<int64_t>> Snapshot() const;
    std::string ValuesJson(const Variable& v, const std::vector<int64_t>& vals) const;

    const Options& opts_;
    const DriverApi& api_;
    const std::vector<Variable>& vars_;
    SerialPort& port_;
    Display& display_;
    QList<Keyboard> keyboards_;

    std::atomic<bool> stop_{false};
    std::atomic<const char*> stopReason_{nullptr};

    // Writes and once-reads in progress; the callback reports into these.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<WriteRequest> writeQueue_;
    bool writeInFlight_ = false;
    int writeResult_ = 0;     // callback result for the write in flight
    int writeGivenUp_ = 0;    // its entries given up (DataCom codes)
    int writeLastCode_ = 0;
    std::atomic<int> writesOutstanding_{0};
    std::atomic<long long> writesSettled_{0};
    int writesDone_ = 0;
    int writesFailed_ = 0;
    int writesLocal_ = 0;
    int writesUnfinished_ = 0;
    std::map<int, PendingGet> gets_;
    int nextGetId_ = 1;
    // Once-read pieces queued by fxhost and not yet finished. fxhost is the
    // only one adding once-reads, so the driver's list holds no more than
    // this: a get that does not fit beside them is refused before the call.
    int onceOutstanding_ = 0;
    int getsDone_ = 0;
    int getsFailed_ = 0;
    int strayCallbacks_ = 0;

    // Communication thread only.
    long long goodPollReplies_ = 0;  // poll blocks answered well, the whole run
    long long cycles_ = 0;
    int pollBlocks_ = 0;
    int pollTurns_ = 0;  // poll blocks that had their turn in this cycle
    long long settledSeen_ = 0;
    long long settleCycle_ = -2;
    long long frames_ = 0, bytesSent_ = 0, bytesReceived_ = 0, failed_ = 0;
    long long lateBytes_ = 0, resyncs_ = 0;
    std::map<int, long long> codes_;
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

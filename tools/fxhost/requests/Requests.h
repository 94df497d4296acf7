// Writes and once-reads ("get") of a run: the writer thread that hands each
// write to SetRegisterData piece by piece and waits for its callback, the
// gets queued with AddListOnceReadVar, the driver's callbacks for both, and
// how each ended (done, given up, not queued, unfinished).
#ifndef FXHOST_REQUESTS_H
#define FXHOST_REQUESTS_H

#include "Display.h"
#include "DriverApi.h"
#include "Failures.h"
#include "Options.h"
#include "RunControl.h"
#include "Variables.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fxhost {

// Owner of the once-reads behind "get": a kind with return codes of its own.
constexpr int32_t kGetOwnerKind = 1;
// The callback argument fxhost registers in ComInfo.callbackArg: "FX" in
// ASCII (0x46 0x58). The driver passes it back with every callback; one that
// carries anything else was not asked for by this run, and is only counted.
constexpr int32_t kCallbackArg = 0x4658;

// An entry that writes to the controller (any access kind but a read).
inline bool IsWriteEntry(const RW_VAR& var) { return var.accessKind != fx_contract::kAccessRead; }
// A write entry built by SetRegisterData (the driver is its owner), as
// fxhost's writer queues them.
inline bool IsOwnWriteEntry(const RW_VAR& var)
{
    return IsWriteEntry(var) && var.ownerKind == fx_contract::kDriverOwnerKind &&
           var.ownerId == fx_contract::kDriverOwnerId;
}

// Where a mode that takes the results itself (a memory transfer) gets each
// get's and write's end, in place of the display's event: done or not, and a
// get's values in the host value format. get is called on the communication
// thread, write on the writer thread.
enum class WriteEnd { Done, Failed, Unfinished };  // Failed: given up, or not queued
struct ResultSink {
    std::function<void(const Variable& v, bool done, const QByteArray& bytes)> get;
    std::function<void(const WriteRequest& w, WriteEnd end)> write;
};

class Requests {
public:
    Requests(const Options& opts, const DriverApi& api, RunControl& run, Display& display);
    ~Requests();
    Requests(const Requests&) = delete;
    Requests& operator=(const Requests&) = delete;

    // Set before the run; read only during it.
    void SetResultSink(ResultSink sink) { sink_ = std::move(sink); }

    // Starts the writer thread; returns once the first write queued, if
    // any, is in the driver's list.
    void StartWriter();
    // Wakes every waiter (the run is stopping) and joins the writer.
    void Shutdown();

    // Any thread: queues a write for the writer thread.
    void QueueWrite(const WriteRequest& w);
    // Any thread: queues a once-read, or reports it not queued.
    void StartGet(const Variable& v);
    // Any thread: until every write queued so far has been reported, or the
    // run stops.
    void WaitForWrites();
    // Any thread: until every get has been reported, or the run stops.
    void WaitForGets();

    // Communication thread, inside ComCommunication or DataCom with the
    // driver's list mutex held: records only, calls nothing of the driver.
    // A write's result is held until the exchange is settled.
    void OnCallback(int32_t arg, int32_t ownerKind, int32_t ownerId, int32_t result);
    // Communication thread, after each ComCommunication and DataCom and
    // before the next request: ownWriteGivenUp says the writer's entry was
    // given up with DataCom's code rc. Hands a held write result to the
    // writer and waits until it has queued its next piece or has none, so
    // that queued writes follow each other as the driver schedules them,
    // whatever the threads' timing.
    void ExchangeSettled(bool ownWriteGivenUp, int32_t rc);
    // Communication thread, for each failed exchange (DataCom's rc), before
    // ExchangeSettled: what it showed is told with the write in flight or
    // the get whose entry it served.
    void ExchangeFailed(const RW_VAR& var, int32_t rc, const FaultSeen& f);
    // Communication thread: queues a once-read of fxhost's own, never
    // reported as a get (the controller's scan times). False when it was not
    // queued.
    bool StartOwnRead(const Variable& v);
    // The callback's result for it once it finished; 0 until then.
    int OwnReadResult();
    // Communication thread, outside DataCom: reports the gets that finished.
    void ReportFinishedGets();
    void ReportUnfinishedGets();

    // No write queued, in flight or unreported, and no get of a user's
    // outstanding.
    bool Idle();
    // Writes reported so far, the whole run.
    long long Settled() const { return writesSettled_.load(); }
    int Outstanding() const { return writesOutstanding_.load(); }
    RequestTotals Totals();

private:
    struct WritePiece {
        int elem = 0;
        int regCount = 0;
        QByteArray bytes;
    };
    // How the pieces of one write went.
    struct WriteOutcome {
        int pieces = 0;
        int answered = 0;      // pieces whose callback came (or, local, that were set)
        int failedPieces = 0;  // of those, with a result other than done
        int lastResult = 0;
        int refusedWith = 1;   // SetRegisterData's return for a piece not queued; 1 none
        int refusedPiece = 0;  // that piece, from 1
        int givenUp = 0;       // write entries the driver gave up
        int code = 0;          // the last DataCom code of those
        FaultTally faults;     // the failed exchanges of its entries
    };
    enum class WriteStatus { Local, NotQueued, Done, GivenUp, Unfinished };
    struct PendingGet {
        Variable var;
        int pieces = 0;  // once-read entries it holds in the driver's list
        int result = 0;
        bool own = false;  // fxhost's own read: its result is kept, not reported
        FaultTally faults;  // the failed exchanges of its pieces
        int code = 0;       // DataCom's code for the last piece given up; 0 none
    };

    std::vector<WritePiece> SplitWrite(const WriteRequest& w) const;
    void WriterLoop();
    bool NextWrite(WriteRequest* w);
    WriteOutcome SendPieces(const WriteRequest& w);
    int AwaitWriteResult();
    void HandedOff();
    void HandedOffLocked();
    void AwaitHandOff(std::unique_lock<std::mutex>& lock);
    WriteStatus StatusOf(const WriteOutcome& o) const;
    void CountWrite(WriteStatus status);
    void ReportWrite(const WriteRequest& w, const WriteOutcome& o);
    int ReserveGet(const Variable& v, int pieces, int* waiting, bool own = false);
    bool QueueGet(const Variable& v, int id);
    // A get a user asked for is outstanding; mutex_ held.
    bool GetsOfUsersLocked() const;
    void GetFailed(const Variable& v, const std::string& why);
    void ReportGivenUp(const PendingGet& g);

    const Options& opts_;
    const DriverApi& api_;
    RunControl& run_;
    Display& display_;

    // Guards everything below but the atomics; the callback takes it under
    // the driver's list mutex, so the driver is never called with it held.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<WriteRequest> writeQueue_;
    bool writeInFlight_ = false;
    int heldResult_ = 0;      // callback result of the exchange not yet settled; 0 none
    int writeResult_ = 0;     // callback result for the piece in flight; 0 none yet
    // A result was handed to the writer, which has not yet queued its next
    // piece nor found nothing left to queue: the next request waits for it.
    bool handOffDue_ = false;
    int writeGivenUp_ = 0;    // write entries of the write in flight given up
    int writeLastCode_ = 0;   // the DataCom code of the last of those
    FaultTally writeFaults_;  // the failed exchanges of the write in flight
    std::atomic<int> writesOutstanding_{0};    // queued and not yet reported
    std::atomic<long long> writesSettled_{0};  // reported, the whole run
    std::map<int, PendingGet> gets_;           // by owner id
    int nextGetId_ = 1;
    int ownReadResult_ = 0;                    // of the last own read finished
    // Once-read pieces queued by fxhost and not yet finished. fxhost is the
    // only one adding once-reads, so the driver's list holds no more than
    // this: a get that does not fit beside them is refused before the call.
    int onceOutstanding_ = 0;
    RequestTotals totals_;
    std::set<std::string> controllerDrivenTold_;  // types the note on their writes was given for

    ResultSink sink_;  // set before the run, read only during it

    std::thread writer_;
};

}  // namespace fxhost

#endif

// The driver instance: every piece of the driver's state.
#ifndef FX_DRIVER_INSTANCE_H
#define FX_DRIVER_INSTANCE_H

#include "Mitsubishi_FX.h"
#include "mitsubishi_fx/LockGuard.h"
#include "common/RegisterTable.h"

#include <QList>
#include <QMutex>
#include <atomic>
#include <cstdint>

namespace fx {

// The local image of the controller's devices, one array per area.
struct LocalImage {
    unsigned char areaX[kAreaXBytes];
    unsigned char areaY[fx::kAreaYBytes];
    unsigned char areaM[fx::kAreaMBytes];
    unsigned char areaS[fx::kAreaSBytes];
    unsigned char areaSM[fx::kAreaSMBytes];
    unsigned char areaT[fx::kAreaTBytes];
    unsigned char areaC[fx::kAreaCBytes];
    unsigned short areaD[fx::kAreaDWords];
    unsigned short areaSD[fx::kAreaSDWords];
    unsigned short areaTV[fx::kAreaTVWords];
    unsigned short areaCV[fx::kAreaCVWords];
    unsigned int area32CV[fx::kArea32CVWords];
};

}  // namespace fx

class Mitsubishi_FX {
public:
    Mitsubishi_FX();
    ~Mitsubishi_FX() = default;
    Mitsubishi_FX(const Mitsubishi_FX&) = delete;
    Mitsubishi_FX& operator=(const Mitsubishi_FX&) = delete;

    // Guards. "list": listMutex. "image": imageMutex. "comm": the
    // communication thread alone (ComCommunication, DataCom and what they
    // call), no lock. "set-up": written by the host's set-up calls before
    // communication starts, read without a lock.
    int32_t flashArg1;             // set-up; never read
    int32_t flashArg2;             // set-up; never read
    int32_t flashArg3;             // set-up; never read
    ComInfo* comInfo;              // set-up; its progress words: comm (cycleDone: list)
    QList<RW_VAR> readList;        // list (AddListReadVar appends without it, by contract)
    QList<RW_VAR> writeList;       // list
    QList<RW_VAR> onceReadList;    // list
    QList<Protocol> sendQueue;     // comm
    QMutex listMutex;
    QMutex imageMutex;
    int32_t mode;                  // list: a fx::SchedulerMode
    int32_t writeBurst;            // list
    int32_t onceBurst;             // list
    int32_t cycleCount;            // list (counted by DataCom, cleared by re-planning)
    std::atomic<bool> lastFailed;  // atomic: written by comm, read by SetRegisterData anywhere
    CallBackFuncIntf callback;     // set-up
    int32_t callbackContext;       // set-up; never read
    fx::LocalImage localImage;     // image
    // Extension: the line's character time and turnaround for planning, as
    // SetLineTiming gave them (fx::PackLineTiming); 0 plans by the grouping rule.
    std::atomic<int64_t> lineTiming;  // atomic
};

namespace fx {
constexpr int kListLimit = 1024;  // write and once-read lists
// Which list the entry now being served came from (member `mode`).
enum SchedulerMode : int32_t {
    kModeRead = 0,     // a poll block of readList
    kModeWrite = 1,    // the head of writeList
    kModeOnce = 2,     // the head of onceReadList
    kModeNone = 100,   // no entry started since loading
};
// Why an entry ended, as handed to GetDriverReturnValue.
enum ReturnReason : int {
    kReasonSuccess = 0,       // code 1
    kReasonCheckFailed = 1,   // 11 + k: framing, sum, or not an acknowledgement
    kReasonNoReply = 2,       // 41 + k: an empty reply
    kReasonWrongLength = 3,   // 71 + k: not the request's recvLen
    kReasonNothingAsked = 4,  // 100: DataCom with no request outstanding
    kReasonUnused5 = 5,       // 111 + k: defined by the code table, produced by nothing
    kReasonUnused6 = 6,       // 141 + k: likewise
    kReasonUnused7 = 7,       // 171 + k: likewise
};
// DataCom results besides the give-up codes.
constexpr int32_t kCodeGood = 1;    // the reply was good
constexpr int32_t kCodeRepeat = 0;  // the reply was bad; the frame is handed out again

// Appends one request frame for `var` to the send queue: sendLen is the
// frame's length. Communication thread. Caller holds listMutex.
void QueueFrame(const QByteArray& frame, const RW_VAR& var, int32_t recvLen, int32_t reqKind, int32_t dataLen);
// Starts the batch of an entry: `frames` frames queued, none answered yet.
// Communication thread. Caller holds listMutex.
void StartBatch(int frames);

// Puts the instance back to its state right after loading: lists, queue,
// counters, set-up values and image. Test harnesses run many hosts in one process.
void ResetInstance();

// The code of a ReturnReason for an owner kind (any other reason: 200).
int GetDriverReturnValue(int ownerKind, int reason);

// Judges the reply against the head request and stores its data; 1 or a
// failure code.
int DealDataOfLocalArea(QByteArray* reply, int replyLen);

// Calls the callback when the list's first entry is its owner's last one in
// the list, with 2 when the last entry was given up, else 1. Caller holds listMutex.
void quiryReadFinish(QList<RW_VAR>& list);

}  // namespace fx

#endif

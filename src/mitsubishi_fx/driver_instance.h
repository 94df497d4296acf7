// The driver instance: every piece of the driver's state, and its reset.
#ifndef FX_DRIVER_INSTANCE_H
#define FX_DRIVER_INSTANCE_H

#include "Mitsubishi_FX.h"
#include "mitsubishi_fx/LockGuard.h"
#include "common/RegisterTable.h"

#include <QList>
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
    fx::RankedMutex listMutex{fx::LockRank::List};    // taken first
    fx::RankedMutex imageMutex{fx::LockRank::Image};  // taken second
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
// Which list the entry now being served came from (member `mode`).
enum SchedulerMode : int32_t {
    kModeRead = 0,     // a poll block of readList
    kModeWrite = 1,    // the head of writeList
    kModeOnce = 2,     // the head of onceReadList
    kModeNone = 100,   // no entry started since loading
};

// Puts the instance back to its state right after loading: lists, queue,
// counters, set-up values and image. Test harnesses run many hosts in one process.
void ResetInstance();

}  // namespace fx

#endif

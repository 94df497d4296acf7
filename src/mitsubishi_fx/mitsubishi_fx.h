// The driver instance: every piece of the driver's state.
#ifndef FX_MITSUBISHI_FX_INTERNAL_H
#define FX_MITSUBISHI_FX_INTERNAL_H

#include "Mitsubishi_FX.h"
#include "common/LockGuard.h"
#include "common/RegisterTable.h"

#include <QList>
#include <QMutex>
#include <atomic>
#include <cstdint>

// The local image of the controller's devices, one array per area.
struct LocalImage {
    unsigned char areaX[fx::kAreaXBytes];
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

class Mitsubishi_FX {
public:
    Mitsubishi_FX();
    ~Mitsubishi_FX() = default;
    Mitsubishi_FX(const Mitsubishi_FX&) = delete;
    Mitsubishi_FX& operator=(const Mitsubishi_FX&) = delete;

    int32_t flashArg1;
    int32_t flashArg2;
    int32_t flashArg3;
    ComInfo* comInfo;
    QList<RW_VAR> readList;
    QList<RW_VAR> writeList;
    QList<RW_VAR> onceReadList;
    QList<Protocol> sendQueue;
    QMutex listMutex;
    QMutex imageMutex;
    int32_t mode;
    int32_t writeBurst;
    int32_t onceBurst;
    int32_t cycleCount;
    std::atomic<bool> lastFailed;
    CallBackFuncIntf callback;
    int32_t callbackContext;
    LocalImage localImage;
};

namespace fx {
constexpr int kListLimit = 1024;  // write and once-read lists
constexpr int kModeNone = 100;
constexpr int kModeRead = 0;
constexpr int kModeWrite = 1;
constexpr int kModeOnce = 2;
// Puts the instance back to its state right after loading: lists, queue,
// counters, set-up values and image. Test harnesses run many hosts in one process.
void ResetInstance();

// The code of a reason (0 success, 1 check failed, 2 no reply, 3 wrong length,
// 4..7 not produced by the reply handling) for an owner kind.
int GetDriverReturnValue(int ownerKind, int reason);

// Judges the reply against the head request and stores its data; 1 or a
// failure code.
int DealDataOfLocalArea(QByteArray* reply, int replyLen);

// Calls the callback when the list's first entry is its owner's last one in
// the list, with 2 when the last entry was given up, else 1. List mutex held.
void quiryReadFinish(QList<RW_VAR>& list);

}  // namespace fx

#endif

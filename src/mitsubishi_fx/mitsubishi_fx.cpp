#include "mitsubishi_fx.h"

#include "Func_Check/Func_Check.h"
#include "Func_DealData/Func_DealData.h"
#include "Func_Read/Func_Read.h"
#include "Func_Write/Func_Write.h"

#include <cstring>

extern "C" {
FX_EXPORT Mitsubishi_FX PLC_driver;
}

Mitsubishi_FX::Mitsubishi_FX()
    : flashArg1(0),
      flashArg2(0),
      flashArg3(0),
      comInfo(nullptr),
      mode(fx::kModeNone),
      writeBurst(0),
      onceBurst(0),
      cycleCount(0),
      lastFailed(false),
      callback(nullptr),
      callbackContext(0)
{
    std::memset(&localImage, 0, sizeof localImage);
}

namespace fx {

namespace {

constexpr int kBurstLimit = 4;  // a burst starts entries while its counter is <= 4: five in a row

void Notify(QList<RW_VAR>& list, int result)
{
    Mitsubishi_FX& d = PLC_driver;
    if (list.isEmpty())
        return;
    const RW_VAR& e = list.first();
    for (int i = 1; i < list.size(); ++i) {
        if (list.at(i).ownerKind == e.ownerKind && list.at(i).ownerId == e.ownerId)
            return;
    }
    if (d.callback)
        d.callback(d.comInfo ? d.comInfo->callbackArg : 0, e.ownerKind, e.ownerId, result);
}

// An entry for which no frame can be built is given up at once, so that it
// never holds back the entries behind it.
void GiveUpUnbuildable(int mode)
{
    Mitsubishi_FX& d = PLC_driver;
    QList<RW_VAR>* list = mode == kModeWrite ? &d.writeList : (mode == kModeOnce ? &d.onceReadList : nullptr);
    if (list) {
        Notify(*list, 2);
        list->removeFirst();
    } else if (!d.readList.isEmpty()) {
        d.readList.move(0, d.readList.size() - 1);
    }
}

// Moves on from the entry just finished, by the list it came from. The list
// mutex is held.
void AdvanceLists()
{
    Mitsubishi_FX& d = PLC_driver;
    switch (d.mode) {
    case kModeWrite:
        quiryReadFinish(d.writeList);
        if (!d.writeList.isEmpty())
            d.writeList.removeFirst();
        break;
    case kModeOnce:
        quiryReadFinish(d.onceReadList);
        if (!d.onceReadList.isEmpty())
            d.onceReadList.removeFirst();
        break;
    case kModeRead:
        if (!d.readList.isEmpty())
            d.readList.move(0, d.readList.size() - 1);
        break;
    default:
        break;
    }
}

}  // namespace

void ResetInstance()
{
    Mitsubishi_FX& d = PLC_driver;
    d.readList.clear();
    d.writeList.clear();
    d.onceReadList.clear();
    d.sendQueue.clear();
    d.flashArg1 = d.flashArg2 = d.flashArg3 = 0;
    d.comInfo = nullptr;
    d.mode = kModeNone;
    d.writeBurst = d.onceBurst = d.cycleCount = 0;
    d.lastFailed = false;
    d.callback = nullptr;
    d.callbackContext = 0;
    std::memset(&d.localImage, 0, sizeof d.localImage);
}

int GetDriverReturnValue(int ownerKind, int reason)
{
    const int k = (ownerKind >= 1 && ownerKind <= 11) ? ownerKind : 0;
    switch (reason) {
    case 0: return 1;
    case 1: return 11 + k;
    case 2: return 41 + k;
    case 3: return 71 + k;
    case 4: return 100;
    case 5: return 111 + k;
    case 6: return 141 + k;
    case 7: return 171 + k;
    default: return 200;
    }
}

void quiryReadFinish(QList<RW_VAR>& list)
{
    Notify(list, PLC_driver.lastFailed.load() ? 2 : 1);
}

int DealDataOfLocalArea(QByteArray* reply, int replyLen)
{
    Mitsubishi_FX& d = PLC_driver;
    const Protocol& p = d.sendQueue.first();
    const int k = p.var.ownerKind;
    if (replyLen == 0)
        return GetDriverReturnValue(k, 2);
    if (replyLen != p.recvLen)
        return GetDriverReturnValue(k, 3);
    switch (CheckGetData(reply, replyLen)) {
    case 1:
        if (p.var.accessKind == 2) {
            // The read half of a bit write also reads the head of the write
            // list, which screens append to: list mutex first, then image.
            LockGuard lists(d.listMutex);
            LockGuard image(d.imageMutex);
            SaveToLocalDataErea(reply);
        } else {
            LockGuard image(d.imageMutex);
            SaveToLocalDataErea(reply);
        }
        return 1;
    case 2:
        return 1;
    default:
        return GetDriverReturnValue(k, 1);
    }
}

}  // namespace fx

extern "C" {

FX_EXPORT Protocol* ComCommunication()
{
    Mitsubishi_FX& d = PLC_driver;
    if (!d.sendQueue.isEmpty())
        return &d.sendQueue.first();
    if (!d.comInfo)
        return nullptr;

    fx::LockGuard g(d.listMutex);
    bool started = true;
    if (!d.writeList.isEmpty() && d.writeBurst <= fx::kBurstLimit) {
        d.mode = fx::kModeWrite;
        WriteRegister(&d.writeList.first());
        ++d.writeBurst;
    } else if (!d.onceReadList.isEmpty() && d.onceBurst <= fx::kBurstLimit) {
        d.mode = fx::kModeOnce;
        ReadRegister(&d.onceReadList.first());
        ++d.onceBurst;
    } else if (!d.readList.isEmpty()) {
        d.mode = fx::kModeRead;
        ReadRegister(&d.readList.first());
        d.onceBurst = 0;
        d.writeBurst = 0;
    } else {
        d.onceBurst = 0;
        d.writeBurst = 0;
        d.comInfo->cycleDone = 1;
        started = false;
    }
    if (d.sendQueue.isEmpty()) {
        if (started)
            fx::GiveUpUnbuildable(d.mode);
        return nullptr;
    }
    return &d.sendQueue.first();
}

FX_EXPORT int32_t DataCom(QByteArray* reply)
{
    Mitsubishi_FX& d = PLC_driver;
    ComInfo* ci = d.comInfo;
    // Nothing was asked: nothing may be stored and nothing moves.
    if (d.sendQueue.isEmpty() || !ci)
        return fx::GetDriverReturnValue(0, 4);

    QByteArray none;
    QByteArray* r = reply ? reply : &none;
    const int result = fx::DealDataOfLocalArea(r, r->size());
    if (result == 1) {
        d.lastFailed.store(false);
        d.sendQueue.removeFirst();
        ci->batchDone += 1;
        if (ci->batchDone < ci->batchTotal)
            return 1;
        // Re-planning clears the cycle words from another thread, under the
        // list mutex; they are counted under it too.
        fx::LockGuard g(d.listMutex);
        if (ci->cycleDone == 0) {
            d.cycleCount += 1;
            if (d.cycleCount > d.readList.size()) {
                d.cycleCount = 0;
                ci->cycleDone = 1;
            }
        }
        fx::AdvanceLists();
        return 1;
    }

    {
        fx::LockGuard g(d.listMutex);
        d.cycleCount = 0;
        ci->cycleDone = 0;
    }
    ci->failCount += 1;
    if (ci->failCount <= ci->retryLimit)
        return 0;
    ci->failCount = 0;
    d.sendQueue.clear();
    d.lastFailed.store(true);
    fx::LockGuard g(d.listMutex);
    fx::AdvanceLists();
    return result;
}

}  // extern "C"

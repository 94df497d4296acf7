// The scheduler and the reply dispatch.
//
// Scheduler state, all under listMutex: `mode` (a SchedulerMode) says which
// list the entry being served came from: kModeNone until the first entry,
// then kModeWrite, kModeOnce or kModeRead, kept while nothing is started.
// `writeBurst` / `onceBurst` count write and once-read entries started in a
// row (five at most before a poll block gets its turn). The frames of the
// entry are in `sendQueue` (communication thread only) until DataCom has them
// all answered or gives the entry up; ComInfo batchTotal/batchDone count them
// and failCount the failed replies since the last give-up. `cycleCount`
// (listMutex) counts completed entries towards ComInfo cycleDone.
#include "Scheduler.h"
#include "SendQueue.h"
#include "driver_instance.h"

#include "Func_Check/Func_Check.h"
#include "Func_DealData/Func_DealData.h"
#include "Func_Read/Func_Read.h"
#include "Func_Write/Func_Write.h"

namespace fx {

namespace {

constexpr int kBurstLimit = 4;  // a burst starts entries while its counter is <= 4: five in a row

// Caller holds listMutex.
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
// never holds back the entries behind it. Caller holds listMutex.
void GiveUpUnbuildable(int mode)
{
    Mitsubishi_FX& d = PLC_driver;
    QList<RW_VAR>* list = mode == kModeWrite ? &d.writeList : (mode == kModeOnce ? &d.onceReadList : nullptr);
    if (list) {
        Notify(*list, fx_contract::kCallbackGivenUp);
        list->removeFirst();
    } else if (!d.readList.isEmpty()) {
        d.readList.move(0, d.readList.size() - 1);
    }
}

// Moves on from the entry just finished, by the list it came from.
// Caller holds listMutex.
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

int GetDriverReturnValue(int ownerKind, int reason)
{
    const int k = (ownerKind >= 1 && ownerKind <= 11) ? ownerKind : 0;
    switch (reason) {
    case kReasonSuccess: return fx_contract::kDataComGood;
    case kReasonCheckFailed: return 11 + k;
    case kReasonNoReply: return 41 + k;
    case kReasonWrongLength: return 71 + k;
    case kReasonNothingAsked: return fx_contract::kDataComNothingAsked;
    case kReasonUnused5: return 111 + k;
    case kReasonUnused6: return 141 + k;
    case kReasonUnused7: return 171 + k;
    default: return 200;
    }
}

void quiryReadFinish(QList<RW_VAR>& list)
{
    Notify(list, PLC_driver.lastFailed.load() ? fx_contract::kCallbackGivenUp : fx_contract::kCallbackDone);
}

int DealDataOfLocalArea(QByteArray* reply, int replyLen)
{
    Mitsubishi_FX& d = PLC_driver;
    const Protocol& p = d.sendQueue.first();
    const int k = p.var.ownerKind;
    if (replyLen == 0)
        return GetDriverReturnValue(k, kReasonNoReply);
    if (replyLen != p.recvLen)
        return GetDriverReturnValue(k, kReasonWrongLength);
    switch (CheckGetData(reply, replyLen)) {
    case kReplyData:
        if (p.var.accessKind == fx_contract::kAccessDBitRead) {
            // The read half of a bit write also reads the head of the write
            // list, which screens append to: list mutex first, then image.
            LockGuard lists(d.listMutex);
            LockGuard image(d.imageMutex);
            SaveToLocalDataErea(reply);
        } else {
            LockGuard image(d.imageMutex);
            SaveToLocalDataErea(reply);
        }
        return GetDriverReturnValue(k, kReasonSuccess);
    case kReplyAck:
        return GetDriverReturnValue(k, kReasonSuccess);
    default:
        return GetDriverReturnValue(k, kReasonCheckFailed);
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
        fx::WriteRegister(&d.writeList.first());
        ++d.writeBurst;
    } else if (!d.onceReadList.isEmpty() && d.onceBurst <= fx::kBurstLimit) {
        d.mode = fx::kModeOnce;
        fx::ReadRegister(&d.onceReadList.first());
        ++d.onceBurst;
    } else if (!d.readList.isEmpty()) {
        d.mode = fx::kModeRead;
        fx::ReadRegister(&d.readList.first());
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
        return fx::GetDriverReturnValue(0, fx::kReasonNothingAsked);

    QByteArray none;
    QByteArray* r = reply ? reply : &none;
    const int result = fx::DealDataOfLocalArea(r, r->size());
    if (result == fx_contract::kDataComGood) {
        d.lastFailed.store(false);
        fx::RemoveFirstFrame();
        ci->batchDone += 1;
        if (ci->batchDone < ci->batchTotal)
            return fx_contract::kDataComGood;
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
        return fx_contract::kDataComGood;
    }

    {
        fx::LockGuard g(d.listMutex);
        d.cycleCount = 0;
        ci->cycleDone = 0;
    }
    ci->failCount += 1;
    if (ci->failCount <= ci->retryLimit)
        return fx_contract::kDataComRepeat;
    ci->failCount = 0;
    d.sendQueue.clear();
    d.lastFailed.store(true);
    fx::LockGuard g(d.listMutex);
    fx::AdvanceLists();
    return result;
}

}  // extern "C"

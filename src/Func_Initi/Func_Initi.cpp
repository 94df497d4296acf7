#include "Func_Initi.h"

#include "DriverRecord.h"
#include "LinePlan.h"
#include "PollPlan.h"
#include "common/BlockForm.h"
#include "common/RegisterTable.h"
#include "mitsubishi_fx/driver_instance.h"

#include <algorithm>
#include <vector>

namespace fx {

namespace {

// A once-read in block form, ready to be cut into pieces.
struct OnceRead {
    const RegisterType* type;  // null: outside the table
    const RegisterType* form;  // the block form the read is cut by
    int start;                 // regAddr of the first piece
    int units;
    int perPiece;              // units of a piece
    int step;                  // regAddr positions from one piece to the next
};

// Normalises a once-read record in place: the auxiliary words cleared, the
// station as ComInfo says, start and count in block form (bit types in
// whole bytes, "D_bit" in whole data registers, "32CV" in whole counters).
// A type outside the table is cut as words without a range; the scheduler
// gives its pieces up.
OnceRead ToBlockForm(RW_VAR& var, const ComInfo* ci)
{
    var.auxWord1 = 0;
    var.auxWord2 = 0;
    if (ci && ci->useVarStation == 0)
        var.stationNo = ci->defaultStation;
    OnceRead r;
    r.type = FindRegisterType(var.regType);
    r.form = r.type ? r.type : &kRegisterTypes[static_cast<int>(RegId::D)];
    const UnitRun reach = ReadReach(*r.form, var.regAddr, CountInElements(r.form, var.regCount));
    r.start = var.regAddr = AddrOfUnit(*r.form, reach.first);
    r.units = static_cast<int>(reach.units);
    var.regCount = CountOfUnits(*r.form, r.units);
    r.perPiece = UnitsPerFrame(*r.form, ci ? ci->maxUnits : 1);
    r.step = AddrOfUnit(*r.form, r.perPiece);
    return r;
}

// Pieces the read is cut into: none starts past the type's last device.
int PieceCount(const OnceRead& r)
{
    const int all = r.units > 0 ? CeilDiv(r.units, r.perPiece) : 0;
    if (!r.type)
        return all;
    const long long room = static_cast<long long>(CapacityUnits(*r.type)) - UnitOfAddr(*r.form, r.start);
    return static_cast<int>(std::min<long long>(all, std::max<long long>(0, CeilDiv(room, r.perPiece))));
}

// Makes `var` piece i: one frame's units, the last one the rest, none
// reaching past the type's last device.
void MakePiece(const OnceRead& r, int i, RW_VAR& var)
{
    const long long pieceStart = static_cast<long long>(r.start) + static_cast<long long>(i) * r.step;
    const int all = r.units > 0 ? CeilDiv(r.units, r.perPiece) : 0;
    int count = (i == all - 1) ? r.units - i * r.perPiece : r.perPiece;
    if (r.type)
        count = static_cast<int>(std::min<long long>(
            count, CapacityUnits(*r.type) - UnitOfAddr(*r.form, static_cast<int>(pieceStart))));
    var.regAddr = static_cast<int>(pieceStart);
    var.regCount = CountOfUnits(*r.form, count);
}

// Cuts the read into `cut`, leaving `var` holding the last piece. False when
// there are more pieces than the list can ever hold: a piece already waiting
// needs no room, and there can be no more of those than the list holds, so
// such a read can never be added.
bool CutOnceRead(const OnceRead& r, RW_VAR& var, std::vector<RW_VAR>& cut)
{
    const int pieces = PieceCount(r);
    if (pieces > fx_contract::kListLimit) {
        MakePiece(r, pieces - 1, var);
        return false;
    }
    cut.reserve(static_cast<size_t>(pieces));
    for (int i = 0; i < pieces; ++i) {
        MakePiece(r, i, var);
        cut.push_back(var);
    }
    return true;
}

bool Waiting(const QList<RW_VAR>& list, const RW_VAR& p)
{
    for (const RW_VAR& e : list) {
        if (e.ownerKind == p.ownerKind && e.ownerId == p.ownerId && e.stationNo == p.stationNo &&
            e.regAddr == p.regAddr && e.regCount == p.regCount && e.regType == p.regType)
            return true;
    }
    return false;
}

// Appends the pieces not already waiting, all of them or none, under one
// hold of the list mutex. The list's length, or 0 when they did not fit.
int QueueIfNotWaiting(const std::vector<RW_VAR>& cut)
{
    Mitsubishi_FX& d = PLC_driver;
    LockGuard g(d.listMutex);
    std::vector<const RW_VAR*> fresh;
    fresh.reserve(cut.size());
    for (const RW_VAR& p : cut) {
        if (!Waiting(d.onceReadList, p))
            fresh.push_back(&p);
    }
    if (d.onceReadList.size() + static_cast<long long>(fresh.size()) > fx_contract::kListLimit)
        return 0;
    for (const RW_VAR* p : fresh)
        d.onceReadList.append(*p);
    return d.onceReadList.size();
}

}  // namespace

LineCost PlanningLineCost()
{
    const int64_t packed = PLC_driver.lineTiming.load();
    return LineCostOf(static_cast<int32_t>(packed >> 32), static_cast<int32_t>(packed & 0xFFFFFFFF));
}

int64_t PackLineTiming(int32_t charTimeNs, int32_t turnaroundUs)
{
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(charTimeNs)) << 32 |
                                static_cast<uint32_t>(turnaroundUs));
}

int AddListWriteVars(const std::vector<RW_VAR>& entries)
{
    Mitsubishi_FX& d = PLC_driver;
    LockGuard g(d.listMutex);
    if (entries.empty() || d.writeList.size() > fx_contract::kListLimit - static_cast<long long>(entries.size()))
        return 0;
    for (const RW_VAR& e : entries)
        d.writeList.append(e);
    return d.writeList.size();
}

}  // namespace fx

extern "C" {

FX_EXPORT void SetComInfo(ComInfo* info)
{
    if (info)
        info->statWordA = 0;
    PLC_driver.comInfo = info;
    if (info)
        info->statWordB = 0;
}

FX_EXPORT void RegistCallBackFuncIntf(CallBackFuncIntf callback, int32_t context)
{
    PLC_driver.callback = callback;
    PLC_driver.callbackContext = context;
}

FX_EXPORT void FlashLocalRegister(int32_t a1, int32_t a2, int32_t a3)
{
    PLC_driver.flashArg1 = a1;
    PLC_driver.flashArg2 = a2;
    PLC_driver.flashArg3 = a3;
}

FX_EXPORT int32_t AddListReadVar(RW_VAR* var)
{
    if (var)
        PLC_driver.readList.append(*var);
    return PLC_driver.readList.size();
}

FX_EXPORT int32_t AddListWriteVar(RW_VAR* var)
{
    Mitsubishi_FX& d = PLC_driver;
    fx::LockGuard g(d.listMutex);
    if (!var)
        return d.writeList.size();
    // 0 for a record that found the list full: its owner hears nothing, so
    // the length must not say it was queued.
    if (d.writeList.size() >= fx_contract::kListLimit)
        return 0;
    d.writeList.append(*var);
    return d.writeList.size();
}

FX_EXPORT int32_t AddListOnceReadVar(RW_VAR* var)
{
    if (!var || var->regAddr < 0)
        return 0;
    const fx::OnceRead r = fx::ToBlockForm(*var, PLC_driver.comInfo);
    // A refused read returns 0, not the length: no callback will come for it,
    // and a length cannot tell refused from queued while others add and remove.
    std::vector<RW_VAR> cut;
    if (!fx::CutOnceRead(r, *var, cut))
        return 0;
    return fx::QueueIfNotWaiting(cut);
}

FX_EXPORT int32_t ReCreatReadVarList(QList<Keyboard>& vars)
{
    Mitsubishi_FX& d = PLC_driver;
    ComInfo* ci = d.comInfo;
    // The plan is built off the lock and swapped in whole: screens and the
    // communication thread never wait for a plan, and never see half of one.
    QList<RW_VAR> plan;
    if (!vars.isEmpty())
        fx::PlanPollList(vars, ci, fx::PlanningLineCost(), plan);
    fx::LockGuard g(d.listMutex);
    d.readList.swap(plan);
    if (vars.isEmpty())
        return 0;
    d.cycleCount = 0;
    if (ci)
        ci->cycleDone = 0;
    return d.readList.size();
}

FX_EXPORT void SetLineTiming(int32_t charTimeNs, int32_t turnaroundUs)
{
    PLC_driver.lineTiming.store(fx::PackLineTiming(charTimeNs, turnaroundUs));
}

}  // extern "C"

#include "Func_Read.h"

#include "common/BlockForm.h"
#include "common/FxFrame.h"
#include "common/RegisterTable.h"
#include "mitsubishi_fx/SendQueue.h"

namespace fx {

namespace {

// Appends a read request of nBytes from a device address (cut to the frame's
// 16 and 8 bits) and starts a batch of one. Caller holds listMutex.
void QueueRead(const RW_VAR& var, long long address, long long nBytes)
{
    const uint8_t n = fx::CountField(nBytes);
    Protocol& p = fx::QueueRecord(var, fx::DataReplyLen(n), fx_contract::kReqRead, 2 * n);
    fx::BuildReadFrame(p.sendData, fx::AddressField(address), n);
    p.sendLen = p.sendData.size();
    fx::StartBatch(1);
}

}  // namespace

void ReadRegister(RW_VAR* var)
{
    if (!var)
        return;
    const fx::RegisterType* t = fx::FindRegisterType(var->regType);
    if (!t)
        return;
    QueueRead(*var, fx::BlockAddress(*t, var->regAddr), fx::BlockBytes(*t, var->regCount));
}

}  // namespace fx

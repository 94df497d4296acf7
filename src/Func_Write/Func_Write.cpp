#include "Func_Write.h"

#include "Func_GetOrSetData/Func_GetOrSetData.h"
#include "Func_Read/Func_Read.h"
#include "common/FxFrame.h"
#include "common/RegisterTable.h"
#include "mitsubishi_fx/mitsubishi_fx.h"

namespace {

Protocol& AppendRequest()
{
    PLC_driver.sendQueue.append(Protocol());
    return PLC_driver.sendQueue.last();
}

void StartBatch(int frames)
{
    if (ComInfo* ci = PLC_driver.comInfo) {
        ci->batchTotal = frames;
        ci->batchDone = 0;
    }
}

}  // namespace

void WriteBool(RW_VAR* var)
{
    const fx::RegisterType* t = fx::FindRegisterType(var->regType);
    if (!t || t->kind != fx::ElemKind::Bit || t->forceBase < 0)
        return;
    const bool on = !var->data.isEmpty() && var->data.at(0) == 1;
    Protocol& p = AppendRequest();
    fx::BuildForceFrame(p.sendData, on, fx::AddressField(static_cast<long long>(t->forceBase) + var->regAddr));
    p.sendLen = fx::kForceFrameLen;
    p.recvLen = 1;
    p.reqKind = 0;
    p.dataLen = 0;
    p.var = *var;
    StartBatch(1);
}

void WriteAnalog(RW_VAR* var)
{
    const fx::RegisterType* t = fx::FindRegisterType(var->regType);
    if (!t || (t->kind != fx::ElemKind::Word16 && t->kind != fx::ElemKind::Word32))
        return;
    const uint16_t address =
        fx::AddressField(t->readBase + (t->kind == fx::ElemKind::Word32 ? 4LL : 2LL) * var->regAddr);
    // The count counts 16-bit units for every type, so 32-bit counters too.
    const uint8_t n = fx::CountField(2LL * var->regCount);
    Protocol& p = AppendRequest();
    fx::BuildWriteFrame(p.sendData, address, n, var->data);
    p.sendLen = fx::WriteFrameLen(n);
    p.recvLen = 1;
    p.reqKind = 0;
    p.dataLen = 0;
    p.var = *var;
    StartBatch(1);
}

void WriteBool_D_Bit(RW_VAR* var)
{
    const long long word = var->regAddr >= 0 ? var->regAddr / 16 : -((15LL - var->regAddr) / 16);
    const uint16_t address = fx::AddressField(0x1000 + 2LL * word);

    // First the register is read whole; the store patches its value, with the
    // one bit changed, into the write frame waiting behind it.
    RW_VAR readHalf = *var;
    readHalf.accessKind = 2;
    readHalf.regAddr = static_cast<int32_t>(word);
    Protocol& r = AppendRequest();
    fx::BuildReadFrame(r.sendData, address, 2);
    r.sendLen = fx::kReadFrameLen;
    r.recvLen = fx::Int32Field(4LL * (var->regCount + 1LL));
    r.reqKind = 1;
    r.dataLen = fx::Int32Field(4LL * var->regCount);
    r.var = readHalf;

    RW_VAR writeHalf = *var;
    writeHalf.accessKind = 1;
    Protocol& w = AppendRequest();
    fx::BuildWriteFrame(w.sendData, address, fx::CountField(2LL * var->regCount), QByteArray());
    // Skeleton of one register: data "0000" and the sum "00" are placeholders.
    w.sendData.resize(15);
    w.sendData[8] = '0';
    w.sendData[9] = '0';
    w.sendData[10] = '0';
    w.sendData[11] = '0';
    w.sendData[12] = fx::ETX;
    w.sendData[13] = '0';
    w.sendData[14] = '0';
    w.sendLen = 15;
    w.recvLen = 1;
    w.reqKind = 0;
    w.dataLen = 0;
    w.var = writeHalf;
    StartBatch(2);
}

void WriteRegister(RW_VAR* var)
{
    if (!var)
        return;
    const fx::RegisterType* t = fx::FindRegisterType(var->regType);
    if (t) {
        switch (t->kind) {
        case fx::ElemKind::Bit:
            WriteBool(var);  // inputs "X" have no force address and queue nothing
            break;
        case fx::ElemKind::DBit:
            WriteBool_D_Bit(var);
            break;
        case fx::ElemKind::Word16:
        case fx::ElemKind::Word32:
            WriteAnalog(var);
            break;
        }
    }
    if (!PLC_driver.lastFailed.load() && !(t && t->kind == fx::ElemKind::DBit))
        WriteDataToLocal(var);
}

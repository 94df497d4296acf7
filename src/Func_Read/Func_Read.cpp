#include "Func_Read.h"

#include "common/FxFrame.h"
#include "common/RegisterTable.h"
#include "mitsubishi_fx/mitsubishi_fx.h"

void QueueRead(const RW_VAR& var, int address, int nBytes)
{
    Mitsubishi_FX& d = PLC_driver;
    const uint8_t n = static_cast<uint8_t>(nBytes);
    d.sendQueue.append(Protocol());
    Protocol& p = d.sendQueue.last();
    fx::BuildReadFrame(p.sendData, static_cast<uint16_t>(address), n);
    p.sendLen = fx::kReadFrameLen;
    p.recvLen = fx::DataReplyLen(n);
    p.reqKind = 1;
    p.dataLen = 2 * n;
    p.var = var;
    if (d.comInfo) {
        d.comInfo->batchTotal = 1;
        d.comInfo->batchDone = 0;
    }
}

void ReadBool(RW_VAR* var)
{
    const fx::RegisterType* t = fx::FindRegisterType(var->regType);
    if (!t || t->kind != fx::ElemKind::Bit)
        return;
    // Bit blocks are whole bytes: the count is a count of bytes.
    QueueRead(*var, t->readBase + var->regAddr / 8, var->regCount);
}

void ReadAnalog(RW_VAR* var)
{
    const fx::RegisterType* t = fx::FindRegisterType(var->regType);
    if (!t || t->kind == fx::ElemKind::Bit)
        return;
    if (t->kind == fx::ElemKind::Word32) {
        // The block count of counters is one more than the counters it spans.
        QueueRead(*var, t->readBase + 4 * var->regAddr, 4 * (var->regCount - 1));
    } else {
        // "D_bit" blocks carry a data register number.
        QueueRead(*var, t->readBase + 2 * var->regAddr, 2 * var->regCount);
    }
}

void ReadRegister(RW_VAR* var)
{
    if (!var)
        return;
    const fx::RegisterType* t = fx::FindRegisterType(var->regType);
    if (!t)
        return;
    if (t->kind == fx::ElemKind::Bit)
        ReadBool(var);
    else
        ReadAnalog(var);
}

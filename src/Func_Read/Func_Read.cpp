#include "Func_Read.h"

#include "common/FxFrame.h"
#include "common/RegisterTable.h"
#include "mitsubishi_fx/driver_instance.h"

namespace fx {

void QueueRead(const RW_VAR& var, long long address, long long nBytes)
{
    const uint8_t n = fx::CountField(nBytes);
    QByteArray frame;
    fx::BuildReadFrame(frame, fx::AddressField(address), n);
    fx::QueueFrame(frame, var, fx::DataReplyLen(n), 1, 2 * n);
    fx::StartBatch(1);
}

void ReadBool(RW_VAR* var)
{
    const fx::RegisterType* t = fx::FindRegisterType(var->regType);
    if (!t || t->kind != fx::ElemKind::Bit)
        return;
    // Bit blocks are whole bytes: the count is a count of bytes.
    QueueRead(*var, t->readBase + static_cast<long long>(var->regAddr / 8), var->regCount);
}

void ReadAnalog(RW_VAR* var)
{
    const fx::RegisterType* t = fx::FindRegisterType(var->regType);
    if (!t || t->kind == fx::ElemKind::Bit)
        return;
    if (t->kind == fx::ElemKind::Word32) {
        // The block count of counters is one more than the counters it spans.
        QueueRead(*var, t->readBase + 4LL * var->regAddr, 4LL * (var->regCount - 1LL));
    } else {
        // "D_bit" blocks carry a data register number.
        QueueRead(*var, t->readBase + 2LL * var->regAddr, 2LL * var->regCount);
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

}  // namespace fx

#include "Func_Write.h"

#include "Func_GetOrSetData/Func_GetOrSetData.h"
#include "Func_Read/Func_Read.h"
#include "common/FxFrame.h"
#include "common/RegisterTable.h"
#include "mitsubishi_fx/mitsubishi_fx.h"

#include <algorithm>

namespace {

Protocol& AppendRequest()
{
    PLC_driver.sendQueue.append(Protocol());
    return PLC_driver.sendQueue.last();
}

// The byte count field holds 255: 127 words is the most one write frame carries.
constexpr long long kMaxWordsPerWriteFrame = 127;

int MaxUnits() { return PLC_driver.comInfo ? PLC_driver.comInfo->maxUnits : 1; }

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
    const bool counters = t->kind == fx::ElemKind::Word32;
    const long long bytesPerElem = counters ? 4 : 2;
    const long long units = var->regCount;
    // An entry the 8-bit byte count can hold goes out as one frame. A longer
    // one would have its count and data cut on the wire, so it is sent in
    // consecutive frames of at most a read's size, never splitting a counter.
    const long long perFrame = units <= kMaxWordsPerWriteFrame
                                   ? std::max<long long>(units, 0)
                                   : (counters ? 2LL * fx::CountersPerFrame(MaxUnits()) : fx::WordsPerFrame(MaxUnits()));
    if (units > kMaxWordsPerWriteFrame) {
        // Frames past the type's last device would be refused every time; such
        // an entry can never be done, and queues nothing (it is given up).
        const long long endElem = var->regAddr + (counters ? (units + 1) / 2 : units);
        if (var->regAddr < 0 || endElem > t->capacity)
            return;
    }
    int frames = 0;
    long long done = 0;
    do {
        const long long n = std::min(perFrame, units - done);
        const long long firstElem = var->regAddr + (counters ? done / 2 : done);
        const uint16_t address = fx::AddressField(t->readBase + bytesPerElem * firstElem);
        // The count counts 16-bit units for every type, so 32-bit counters too.
        const uint8_t count = fx::CountField(2 * n);
        Protocol& p = AppendRequest();
        fx::BuildWriteFrame(p.sendData, address, count,
                            done == 0 && n == units ? var->data
                                                    : var->data.mid(static_cast<int>(2 * done), static_cast<int>(2 * n)));
        p.sendLen = fx::WriteFrameLen(count);
        p.recvLen = 1;
        p.reqKind = 0;
        p.dataLen = 0;
        p.var = *var;
        ++frames;
        done += n;
    } while (done < units);
    StartBatch(frames);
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

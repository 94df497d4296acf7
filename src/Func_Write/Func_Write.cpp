#include "Func_Write.h"

#include "Func_GetOrSetData/Func_GetOrSetData.h"
#include "Func_Read/Func_Read.h"
#include "common/FxFrame.h"
#include "common/RegisterTable.h"
#include "mitsubishi_fx/driver_instance.h"

#include <algorithm>

namespace fx {

namespace {

// The byte count field holds 255: 127 words is the most one write frame carries.
constexpr long long kMaxWordsPerWriteFrame = 127;

int MaxUnits() { return PLC_driver.comInfo ? PLC_driver.comInfo->maxUnits : 1; }

}  // namespace

void WriteBool(RW_VAR* var)
{
    const fx::RegisterType* t = fx::FindRegisterType(var->regType);
    if (!t || t->kind != fx::ElemKind::Bit || t->forceBase < 0)
        return;
    const bool on = !var->data.isEmpty() && var->data.at(0) == 1;
    QByteArray frame;
    fx::BuildForceFrame(frame, on, fx::AddressField(static_cast<long long>(t->forceBase) + var->regAddr));
    fx::QueueFrame(frame, *var, 1, 0, 0);
    fx::StartBatch(1);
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
        QByteArray frame;
        fx::BuildWriteFrame(frame, address, count,
                            done == 0 && n == units ? var->data
                                                    : var->data.mid(static_cast<int>(2 * done), static_cast<int>(2 * n)));
        fx::QueueFrame(frame, *var, 1, 0, 0);
        ++frames;
        done += n;
    } while (done < units);
    fx::StartBatch(frames);
}

void WriteBool_D_Bit(RW_VAR* var)
{
    const fx::RegisterType* t = &fx::kRegisterTypes[static_cast<int>(fx::RegId::DBit)];
    const int word = fx::FloorDiv(var->regAddr, 16);
    const uint16_t address = fx::AddressField(t->readBase + 2LL * word);

    // First the register is read whole; the store patches its value, with the
    // one bit changed, into the write frame waiting behind it.
    RW_VAR readHalf = *var;
    readHalf.accessKind = 2;
    readHalf.regAddr = word;
    QByteArray read;
    fx::BuildReadFrame(read, address, 2);
    fx::QueueFrame(read, readHalf, fx::SaturateToInt32(4LL * (var->regCount + 1LL)), 1,
                   fx::SaturateToInt32(4LL * var->regCount));

    RW_VAR writeHalf = *var;
    writeHalf.accessKind = 1;
    QByteArray write;
    fx::BuildBitWriteSkeleton(write, address, fx::CountField(2LL * var->regCount));
    fx::QueueFrame(write, writeHalf, 1, 0, 0);
    fx::StartBatch(2);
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

}  // namespace fx

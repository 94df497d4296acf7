#include "Func_Write.h"

#include "Func_GetOrSetData/Func_GetOrSetData.h"
#include "common/BlockForm.h"
#include "common/FxFrame.h"
#include "common/RegisterTable.h"
#include "mitsubishi_fx/SendQueue.h"
#include "mitsubishi_fx/driver_instance.h"

#include <algorithm>

namespace fx {

namespace {

// The byte count field holds 255: 127 words is the most one write frame carries.
constexpr long long kMaxWordsPerWriteFrame = 127;

int MaxUnits() { return PLC_driver.comInfo ? PLC_driver.comInfo->maxUnits : 1; }

}  // namespace

void WriteBool(const RegisterType& t, const RW_VAR& var)
{
    if (t.forceBase < 0)
        return;
    const bool on = !var.data.isEmpty() && var.data.at(0) == 1;
    QByteArray frame;
    fx::BuildForceFrame(frame, on, fx::AddressField(static_cast<long long>(t.forceBase) + var.regAddr));
    fx::QueueFrame(frame, var, 1, fx_contract::kReqWrite, 0);
    fx::StartBatch(1);
}

void WriteAnalog(const RegisterType& t, const RW_VAR& var)
{
    // The entry counts 16-bit units, two per 32-bit counter.
    const long long units = var.regCount;
    // An entry the 8-bit byte count can hold goes out as one frame. A longer
    // one would have its count and data cut on the wire, so it is sent in
    // consecutive frames of at most a read's size, never splitting a counter.
    const long long perFrame = units <= kMaxWordsPerWriteFrame ? std::max<long long>(units, 0)
                                                               : HostCountOf(&t, UnitsPerFrame(t, MaxUnits()));
    // Frames past the type's last device would be refused every time; such
    // an entry can never be done, and queues nothing (it is given up).
    if (units > kMaxWordsPerWriteFrame &&
        (var.regAddr < 0 || HostCountOf(&t, var.regAddr) + units > HostCountOf(&t, t.capacity)))
        return;
    int frames = 0;
    long long done = 0;
    do {
        const long long n = std::min(perFrame, units - done);
        const int firstElem = var.regAddr + CountInElements(&t, static_cast<int>(done));
        // The count counts 16-bit units for every type, so 32-bit counters too.
        const uint8_t count = fx::CountField(2 * n);
        QByteArray frame;
        fx::BuildWriteFrame(frame, fx::AddressField(BlockAddress(t, firstElem)), count,
                            done == 0 && n == units ? var.data
                                                    : var.data.mid(static_cast<int>(2 * done), static_cast<int>(2 * n)));
        fx::QueueFrame(frame, var, 1, fx_contract::kReqWrite, 0);
        ++frames;
        done += n;
    } while (done < units);
    fx::StartBatch(frames);
}

void WriteBool_D_Bit(const RegisterType& t, const RW_VAR& var)
{
    const int word = fx::FloorDiv(var.regAddr, 16);
    const uint16_t address = fx::AddressField(BlockAddress(t, word));

    // First the register is read whole; the store patches its value, with the
    // one bit changed, into the write frame waiting behind it.
    RW_VAR readHalf = var;
    readHalf.accessKind = fx_contract::kAccessDBitRead;
    readHalf.regAddr = word;
    QByteArray read;
    fx::BuildReadFrame(read, address, 2);
    fx::QueueFrame(read, readHalf, fx::SaturateToInt32(4LL * (var.regCount + 1LL)), fx_contract::kReqRead,
                   fx::SaturateToInt32(4LL * var.regCount));

    RW_VAR writeHalf = var;
    writeHalf.accessKind = fx_contract::kAccessWrite;
    QByteArray write;
    fx::BuildBitWriteSkeleton(write, address, fx::CountField(2LL * var.regCount));
    fx::QueueFrame(write, writeHalf, 1, fx_contract::kReqWrite, 0);
    fx::StartBatch(2);
}

void WriteRegister(RW_VAR* var)
{
    if (!var)
        return;
    const fx::RegisterType* t = fx::FindRegisterType(var->regType);
    if (!t)
        return;
    switch (t->kind) {
    case ElemKind::Bit:
        WriteBool(*t, *var);  // inputs "X" have no force address and queue nothing
        break;
    case ElemKind::DBit:
        // The register's other bits are the controller's: the image learns
        // the value from the register's next read.
        WriteBool_D_Bit(*t, *var);
        return;
    case ElemKind::Word16:
    case ElemKind::Word32:
        WriteAnalog(*t, *var);
        break;
    }
    if (!PLC_driver.lastFailed.load())
        WriteDataToLocal(t, *var);
}

}  // namespace fx

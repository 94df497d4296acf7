/*
 * Turns the hex characters of a read reply into bytes or words of the local image.
 * SaveToLocalDataErea picks the store function by the register kind of the request at the head of
 * PLC_driver.sendQueue. That function reads the same request again for data offset, length and
 * target address, so it must stay at the head until the store returns. For a data register bit,
 * the word just read also completes the write frame waiting second in the queue.
 */
#include "Func_DealData.h"

#include "Func_GetOrSetData/Func_GetOrSetData.h"
#include "common/FxFrame.h"
#include "common/RegisterTable.h"
#include "mitsubishi_fx/driver_instance.h"

#include <algorithm>

namespace fx {

namespace {

// Data byte of the character pair at p.
inline unsigned PairAt(const char* r, int p)
{
    return 16 * fx::HexValue(static_cast<unsigned char>(r[p])) + fx::HexValue(static_cast<unsigned char>(r[p + 1]));
}


// Groups of `width` characters to look at: those the request announces, but
// never more than the reply can hold, so a wild dataLen costs nothing.
inline int Groups(const Protocol& p, const QByteArray* reply, int width)
{
    // reqKind serves as the offset of the first data character. With 20 characters, offset 1 and
    // width 4 there is room for 19 / 4 = 4 groups, so a dataLen of 400 gives 4, not 100.
    const long long room = (static_cast<long long>(reply->size()) - p.reqKind) / width;
    const long long n = p.dataLen / width;
    return static_cast<int>(std::max<long long>(0, std::min(n, room)));
}

// Stores 16-bit words; returns the last word stored, or 0.
unsigned StoreWords(const Protocol& p, const QByteArray* reply, unsigned short* area, int areaLen)
{
    const int n = Groups(p, reply, 4);
    const char* r = reply->constData();
    const long long size = reply->size();
    unsigned last = 0;
    for (int k = 0; k < n; ++k) {
        const long long pos = static_cast<long long>(p.reqKind) + 4LL * k;
        if (pos < 0 || pos + 3 >= size)
            continue;
        const long long elem = static_cast<long long>(p.var.regAddr) + k;
        const int q = static_cast<int>(pos);
        // Low byte comes first: the characters 3412 give 0x34 | 0x12 << 8 = 0x1234.
        const unsigned w = PairAt(r, q) | (PairAt(r, q + 2) << 8);
        if (elem >= 0 && elem < areaLen)
            area[elem] = static_cast<unsigned short>(w);
        // Taken even when the element lies outside the area, so a bit write still gets the word
        // that was read.
        last = w;
    }
    return last;
}

}  // namespace

void SaveBitToUC(QByteArray* reply, unsigned char* area, int areaLen)
{
    const Protocol& p = PLC_driver.sendQueue.first();
    const int n = Groups(p, reply, 2);
    // regAddr is a bit number here, and whole bytes are replaced: address 19 starts at byte 2,
    // bits 16 to 23. Rounding down puts -3 in byte -1, which is skipped; plain division would give
    // byte 0.
    const int first = fx::FloorDiv(p.var.regAddr, 8);
    const char* r = reply->constData();
    const long long size = reply->size();
    for (int k = 0; k < n; ++k) {
        const long long pos = static_cast<long long>(p.reqKind) + 2LL * k;
        const long long byte = static_cast<long long>(first) + k;
        if (pos < 0 || pos + 1 >= size || byte < 0 || byte >= areaLen)
            continue;
        area[byte] = static_cast<unsigned char>(PairAt(r, static_cast<int>(pos)));
    }
}

void SaveWordToUS(QByteArray* reply, unsigned short* area, int areaLen)
{
    StoreWords(PLC_driver.sendQueue.first(), reply, area, areaLen);
}

void SaveWordToUI(QByteArray* reply, unsigned int* area, int areaLen)
{
    const Protocol& p = PLC_driver.sendQueue.first();
    const int n = Groups(p, reply, 8);
    const char* r = reply->constData();
    const long long size = reply->size();
    for (int k = 0; k < n; ++k) {
        const long long pos = static_cast<long long>(p.reqKind) + 8LL * k;
        const long long elem = static_cast<long long>(p.var.regAddr) + k;
        if (pos < 0 || pos + 7 >= size || elem < 0 || elem >= areaLen)
            continue;
        const int q = static_cast<int>(pos);
        area[elem] = PairAt(r, q) | (PairAt(r, q + 2) << 8) | (PairAt(r, q + 4) << 16) |
                     (static_cast<unsigned>(PairAt(r, q + 6)) << 24);
    }
}

void SpecialRegisterSave(QByteArray* reply, unsigned short* area, int areaLen)
{
    Mitsubishi_FX& d = PLC_driver;
    const Protocol& p = d.sendQueue.first();
    unsigned w = StoreWords(p, reply, area, areaLen);
    if (p.var.accessKind != fx_contract::kAccessDBitRead || d.sendQueue.size() < 2)
        return;

    // The bit write being carried out is the head of the write list.
    if (!d.writeList.isEmpty()) {
        const RW_VAR& e = d.writeList.first();
        if (!e.data.isEmpty()) {
            // This regAddr is a bit number, while the read request's is a word index. For 35 the
            // mask is 1 << 3 = 8, so value 1 turns 0x0100 into 0x0108. A value other than 0 or 1
            // leaves the word as read.
            const unsigned mask = 1u << (e.regAddr & 15);
            const char v = e.data.at(0);
            if (v == 1)
                w |= mask;
            else if (v == 0)
                w &= ~mask;
        }
    }

    fx::CompleteBitWrite(d.sendQueue[1].sendData, w);
}

void SaveToLocalDataErea(QByteArray* reply)
{
    Mitsubishi_FX& d = PLC_driver;
    // The store functions call sendQueue.first() without a test of their own, so they depend on
    // this one.
    if (!reply || d.sendQueue.isEmpty())
        return;
    const fx::RegisterType* t = fx::FindRegisterType(d.sendQueue.first().var.regType);
    if (!t)
        return;
    const fx::AreaRef a = fx::AreaOf(d.localImage, t->area);
    switch (t->kind) {
    case fx::ElemKind::Bit: SaveBitToUC(reply, static_cast<unsigned char*>(a.base), a.len); break;
    case fx::ElemKind::DBit: SpecialRegisterSave(reply, static_cast<unsigned short*>(a.base), a.len); break;
    case fx::ElemKind::Word16: SaveWordToUS(reply, static_cast<unsigned short*>(a.base), a.len); break;
    case fx::ElemKind::Word32: SaveWordToUI(reply, static_cast<unsigned int*>(a.base), a.len); break;
    }
}

}  // namespace fx

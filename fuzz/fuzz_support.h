// Shared by the fuzz targets: reading values and records from the fuzzer's
// bytes, the image areas, and the check macro; the shared test helpers
// (instance reset, records, replies) come from fx_test_support.h.
#ifndef FX_FUZZ_SUPPORT_H
#define FX_FUZZ_SUPPORT_H

#include "Mitsubishi_FX.h"
#include "common/RegisterTable.h"
#include "fx_test_support.h"
#include "mitsubishi_fx/driver_instance.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A broken invariant ends the run like a memory error does, so that libFuzzer
// keeps the input and the replay test fails.
#define FUZZ_CHECK(cond, ...)                                                        \
    do {                                                                             \
        if (!(cond)) {                                                               \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n  ", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, __VA_ARGS__);                                       \
            std::fprintf(stderr, "\n");                                              \
            std::abort();                                                            \
        }                                                                            \
    } while (0)

namespace fxfuzz {

// Values taken from the front of the input; past its end every read is 0.
class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}

    bool Empty() const { return n_ == 0; }

    uint8_t Byte()
    {
        if (n_ == 0)
            return 0;
        --n_;
        return *p_++;
    }
    // Little-endian; each read is its own statement, so that every compiler
    // takes the bytes in the same order and a corpus means the same everywhere.
    uint16_t U16()
    {
        const unsigned lo = Byte();
        const unsigned hi = Byte();
        return uint16_t(lo | hi << 8);
    }
    uint32_t U32()
    {
        const uint32_t lo = U16();
        const uint32_t hi = U16();
        return lo | hi << 16;
    }
    bool Bit() { return Byte() & 1; }
    // lo..hi, both included.
    int Range(int lo, int hi)
    {
        const uint64_t span = uint64_t(int64_t(hi) - lo) + 1;
        return int(int64_t(lo) + int64_t(U32() % span));
    }
    QByteArray Bytes(int maxLen)
    {
        const int len = Range(0, maxLen);
        QByteArray out;
        for (int i = 0; i < len && n_ > 0; ++i)
            out.append(char(Byte()));
        return out;
    }
    // Mostly near the edges of the ranges, sometimes anything at all.
    int Number()
    {
        switch (Byte() % 8) {
        case 0: return int(U32());
        case 1: return -int(Byte());
        case 2: return 8000 - 64 + Byte() % 128;
        case 3: return 128000 - 64 + Byte() % 128;
        case 4: return int(U16());
        default: return Byte() % 300;
        }
    }
    // Element counts: mostly a frame or two, sometimes wild.
    int Count()
    {
        switch (Byte() % 8) {
        case 0: return int(U32());
        case 1: return -int(Byte() % 4);
        case 2: return int(U16());
        default: return Byte() % 80;
        }
    }
    QString Type()
    {
        static const char* const kNames[] = {"X",  "Y",  "M",    "SM",    "S", "T",  "C",  "D",
                                             "SD", "TV", "CV",   "32CV",  "D_bit", "d", "Q", "D_BIT"};
        const uint8_t pick = Byte();
        if (pick == 255) {
            const QByteArray raw = Bytes(6);
            return QString::fromLatin1(raw);
        }
        return QString::fromLatin1(kNames[pick % 16]);
    }

private:
    const uint8_t* p_;
    size_t n_;
};

using fxtest::ResetDriver;

// A poll variable from the input: type, first element and count, read in
// that order.
inline Keyboard FuzzKey(Input& in)
{
    const QString type = in.Type();
    const int addr = in.Number();
    const int count = in.Count();
    return fxtest::Key(type, addr, count);
}

// A host record of the same three from the input, a read with no owner; the
// caller reads the rest.
inline RW_VAR FuzzRecord(Input& in)
{
    const QString type = in.Type();
    const int addr = in.Number();
    const int count = in.Count();
    return fxtest::Var(type, addr, count);
}

// Where an area lies inside the image, in bytes, and its elements.
struct AreaSpan {
    size_t offset = 0;
    size_t elemSize = 0;
    size_t count = 0;
};

inline AreaSpan SpanOf(fx::AreaId area)
{
    switch (area) {
    case fx::AreaId::X: return {offsetof(fx::LocalImage, areaX), 1, sizeof(fx::LocalImage::areaX)};
    case fx::AreaId::Y: return {offsetof(fx::LocalImage, areaY), 1, sizeof(fx::LocalImage::areaY)};
    case fx::AreaId::M: return {offsetof(fx::LocalImage, areaM), 1, sizeof(fx::LocalImage::areaM)};
    case fx::AreaId::S: return {offsetof(fx::LocalImage, areaS), 1, sizeof(fx::LocalImage::areaS)};
    case fx::AreaId::SM: return {offsetof(fx::LocalImage, areaSM), 1, sizeof(fx::LocalImage::areaSM)};
    case fx::AreaId::T: return {offsetof(fx::LocalImage, areaT), 1, sizeof(fx::LocalImage::areaT)};
    case fx::AreaId::C: return {offsetof(fx::LocalImage, areaC), 1, sizeof(fx::LocalImage::areaC)};
    case fx::AreaId::D: return {offsetof(fx::LocalImage, areaD), 2, sizeof(fx::LocalImage::areaD) / 2};
    case fx::AreaId::SD: return {offsetof(fx::LocalImage, areaSD), 2, sizeof(fx::LocalImage::areaSD) / 2};
    case fx::AreaId::TV: return {offsetof(fx::LocalImage, areaTV), 2, sizeof(fx::LocalImage::areaTV) / 2};
    case fx::AreaId::CV: return {offsetof(fx::LocalImage, areaCV), 2, sizeof(fx::LocalImage::areaCV) / 2};
    case fx::AreaId::CV32: return {offsetof(fx::LocalImage, area32CV), 4, sizeof(fx::LocalImage::area32CV) / 4};
    case fx::AreaId::None: break;
    }
    return {};
}

// The image as raw bytes, to compare before and after a call.
struct ImageCopy {
    unsigned char bytes[sizeof(fx::LocalImage)];
    void Take() { std::memcpy(bytes, &PLC_driver.localImage, sizeof bytes); }
    const unsigned char* Now() const { return reinterpret_cast<const unsigned char*>(&PLC_driver.localImage); }
    bool Same() const { return std::memcmp(bytes, Now(), sizeof bytes) == 0; }
    // First byte offset that differs, or -1.
    long FirstChange() const
    {
        for (size_t i = 0; i < sizeof bytes; ++i)
            if (bytes[i] != Now()[i])
                return long(i);
        return -1;
    }
    // Every changed byte lies in [from, to) of the image.
    bool ChangesWithin(size_t from, size_t to) const
    {
        if (to <= from)
            return Same();
        return std::memcmp(bytes, Now(), from) == 0 &&
               std::memcmp(bytes + to, Now() + to, sizeof bytes - to) == 0;
    }
};

// Byte range [from, to) of the image that elements [first, first+count) of an
// area occupy, cut to the area. Bit areas: `first` and `count` in bits when
// `bits` is set ("D_bit" in area D: 16 a word).
struct ByteRange {
    size_t from = 0, to = 0;
};
inline ByteRange ElementBytes(fx::AreaId area, long long first, long long count, int bitsPerElem)
{
    const AreaSpan s = SpanOf(area);
    ByteRange r;
    if (count <= 0)
        return r;
    long long lo = first, hi = first + count;  // in elements (or bits)
    if (bitsPerElem > 1) {
        lo = lo >= 0 ? lo / bitsPerElem : -((-lo + bitsPerElem - 1) / bitsPerElem);
        hi = hi >= 0 ? (hi + bitsPerElem - 1) / bitsPerElem : -((-hi) / bitsPerElem);
    }
    if (lo < 0)
        lo = 0;
    if (hi > (long long)s.count)
        hi = (long long)s.count;
    if (hi <= lo)
        return r;
    r.from = s.offset + size_t(lo) * s.elemSize;
    r.to = s.offset + size_t(hi) * s.elemSize;
    return r;
}

}  // namespace fxfuzz

#endif

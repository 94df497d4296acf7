// Shared pieces of the stress test and the fault soak: a clean driver
// instance, a screen of variables covering every register type, and the
// comparison of the local image with the controller's memory.
#ifndef FX_STRESS_SUPPORT_H
#define FX_STRESS_SUPPORT_H

#include "FxController.h"
#include "Mitsubishi_FX.h"
#include "common/RegisterTable.h"
#include "mitsubishi_fx/driver_instance.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace fxstress {

inline QString S(const char* s) { return QString::fromLatin1(s); }

// Puts the one driver instance back to its state right after loading.
inline void ResetDriver() { fx::ResetInstance(); }

struct ScreenVar {
    const char* type;
    fx::RegId id;
    int addr;   // element number
    int count;  // as the host counts it ("32CV": 16-bit units)
};

// Every register type, with neighbours, overlaps, frame-sized runs and the
// last elements of each range. M stays below 1536: above it the controller's
// bytes are shared with C and SM.
inline const QList<ScreenVar>& Screen()
{
    static const QList<ScreenVar> screen = {
        {"X", fx::RegId::X, 0, 16},        {"X", fx::RegId::X, 250, 6},     {"Y", fx::RegId::Y, 3, 10},
        {"Y", fx::RegId::Y, 200, 56},      {"M", fx::RegId::M, 0, 1},       {"M", fx::RegId::M, 5, 40},
        {"M", fx::RegId::M, 100, 600},     {"M", fx::RegId::M, 1000, 300},  {"SM", fx::RegId::SM, 0, 16},
        {"SM", fx::RegId::SM, 250, 6},     {"S", fx::RegId::S, 990, 10},    {"S", fx::RegId::S, 3, 70},
        {"T", fx::RegId::T, 0, 40},        {"C", fx::RegId::C, 0, 8},       {"C", fx::RegId::C, 250, 6},
        {"D", fx::RegId::D, 100, 10},      {"D", fx::RegId::D, 105, 40},    {"D", fx::RegId::D, 1000, 140},
        {"D", fx::RegId::D, 1500, 16},     {"D", fx::RegId::D, 3000, 100},  {"D", fx::RegId::D, 7990, 10},
        {"SD", fx::RegId::SD, 0, 20},      {"TV", fx::RegId::TV, 0, 8},     {"TV", fx::RegId::TV, 255, 1},
        {"CV", fx::RegId::CV, 0, 4},       {"CV", fx::RegId::CV, 190, 10},  {"32CV", fx::RegId::CV32, 0, 80},
        {"32CV", fx::RegId::CV32, 50, 12}, {"D_bit", fx::RegId::DBit, 1603, 1},
        {"D_bit", fx::RegId::DBit, 127990, 10},
    };
    return screen;
}

inline Keyboard Key(const ScreenVar& v)
{
    Keyboard k;
    k.regType = S(v.type);
    k.regAddr = v.addr;
    k.regCount = v.count;
    return k;
}

inline QList<Keyboard> Keys(const QList<ScreenVar>& vars)
{
    QList<Keyboard> keys;
    for (const ScreenVar& v : vars)
        keys.append(Key(v));
    return keys;
}

inline bool IsBitKind(const fx::RegisterType* t)
{
    return t->kind == fx::ElemKind::Bit || t->kind == fx::ElemKind::DBit;
}

inline void FillController(fxsim::FxController& plc, const QList<ScreenVar>& vars, uint32_t seed)
{
    std::mt19937 rng(seed);
    for (const ScreenVar& v : vars) {
        const fx::RegisterType* t = fx::FindRegisterType(S(v.type));
        const int n = fx::CountInElements(t, v.count);
        for (int i = 0; i < n; ++i) {
            if (IsBitKind(t))
                plc.SetBit(v.id, v.addr + i, rng() & 1);
            else
                plc.SetWord(v.id, v.addr + i, t->kind == fx::ElemKind::Word32 ? rng() : rng() & 0xFFFF);
        }
    }
}

// Elements whose value, read through GetRegisterData, differs from the
// controller's memory; the first one is described in `first`.
inline int CountImageMismatches(const fxsim::FxController& plc, const QList<ScreenVar>& vars,
                                std::string* first = nullptr)
{
    int bad = 0;
    for (const ScreenVar& v : vars) {
        const fx::RegisterType* t = fx::FindRegisterType(S(v.type));
        QByteArray values;
        GetRegisterData(S(v.type), v.addr, 0, &values, v.count);
        const int n = fx::CountInElements(t, v.count);
        const int width = fx::HostBytesPerElement(t->kind);
        for (int i = 0; i < n; ++i) {
            uint32_t got = 0, want = 0;
            if (values.size() < width * (i + 1)) {
                got = 0xFFFFFFFFu;
            } else {
                for (int b = width - 1; b >= 0; --b)
                    got = got << 8 | static_cast<unsigned char>(values.at(width * i + b));
            }
            want = IsBitKind(t) ? uint32_t(plc.GetBit(v.id, v.addr + i)) : plc.GetWord(v.id, v.addr + i);
            if (got != want) {
                if (bad == 0 && first)
                    *first = std::string(v.type) + " element " + std::to_string(v.addr + i) + ": image " +
                             std::to_string(got) + ", controller " + std::to_string(want);
                ++bad;
            }
        }
    }
    return bad;
}

// Reply codes the driver may return: 1, 0, or a give-up code 11+k, 41+k or
// 71+k for the entry's owner kind.
inline bool IsReplyCode(int code, int ownerKind)
{
    if (code == 0 || code == 1)
        return true;
    const int k = (ownerKind >= 1 && ownerKind <= 11) ? ownerKind : 0;
    return code == 11 + k || code == 41 + k || code == 71 + k;
}

}  // namespace fxstress

#endif

// What the tests, the fuzz targets and the benchmarks share: bytes written as
// text, the host records a screen or a panel builds, and replies made and
// judged the way the link defines them, worked out here rather than with the
// driver's frame code so that nothing is checked against itself.
//
// Targets built against the driver's internals (fxcore, which defines
// MITSUBISHI_FX_BUILD) and the controller model also get the instance reset
// and the screen helpers; a host's view (the dlopen test) has the public
// header only.
#ifndef FX_TEST_SUPPORT_H
#define FX_TEST_SUPPORT_H

#include "Mitsubishi_FX.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <initializer_list>

#if defined(MITSUBISHI_FX_BUILD)
#include "FxController.h"
#include "common/RegisterTable.h"
#include "mitsubishi_fx/driver_instance.h"

#include <cstdint>
#include <random>
#include <string>
#endif

namespace fxtest {

inline QString S(const char* s) { return QString::fromLatin1(s); }

inline QByteArray B(std::initializer_list<int> bytes)
{
    QByteArray a;
    for (int b : bytes)
        a.append(static_cast<char>(b));
    return a;
}

// Bytes written as hexadecimal pairs: "02 30 31" is the three bytes.
inline QByteArray Hex(const char* text)
{
    QByteArray out;
    for (const QByteArray& part : QByteArray(text).split(' ')) {
        if (!part.isEmpty())
            out.append(static_cast<char>(part.toInt(nullptr, 16)));
    }
    return out;
}

// A poll variable as a screen holds it.
inline Keyboard Key(const QString& type, int addr, int count)
{
    Keyboard k;
    k.regType = type;
    k.regAddr = addr;
    k.regCount = count;
    return k;
}
inline Keyboard Key(const char* type, int addr, int count) { return Key(S(type), addr, count); }

// A host's read (no data) or write record.
inline RW_VAR Var(const QString& type, int addr, int count, const QByteArray& data = QByteArray(),
                  int ownerKind = 0, int ownerId = 0)
{
    RW_VAR v;
    v.regType = type;
    v.regAddr = addr;
    v.regCount = count;
    v.data = data;
    v.ownerKind = ownerKind;
    v.ownerId = ownerId;
    v.accessKind = data.isEmpty() ? 0 : 1;
    return v;
}
inline RW_VAR Var(const char* type, int addr, int count, const QByteArray& data = QByteArray(), int ownerKind = 0,
                  int ownerId = 0)
{
    return Var(S(type), addr, count, data, ownerKind, ownerId);
}

// A host record as a panel sets it up: writes are sent to the controller
// (runMode 2), station 0.
inline ComInfo HostRecord(int maxUnits, int retryLimit = 2, int callbackArg = 0)
{
    ComInfo info;
    info.maxUnits = maxUnits;
    info.retryLimit = retryLimit;
    info.runMode = 2;
    info.defaultStation = 0;
    info.callbackArg = callbackArg;
    return info;
}

// A callback's owner, to tell which entries have been heard.
struct Owner {
    int kind, id;
    bool operator<(const Owner& o) const { return kind != o.kind ? kind < o.kind : id < o.id; }
};

// Reply codes the driver may return for an entry of the owner kind: 1, 0, or
// a give-up code 11+k, 41+k or 71+k.
inline bool IsReplyCode(int code, int ownerKind)
{
    const int k = (ownerKind >= 1 && ownerKind <= 11) ? ownerKind : 0;
    return code == 0 || code == 1 || code == 11 + k || code == 41 + k || code == 71 + k;
}

// The two upper-case hexadecimal characters of the low 8 bits of the byte
// sum over [1, etx].
inline QByteArray SumChars(const QByteArray& f, int etx)
{
    unsigned sum = 0;
    for (int i = 1; i <= etx; ++i)
        sum += static_cast<unsigned char>(f.at(i));
    static const char kDigits[] = "0123456789ABCDEF";
    const char chars[2] = {kDigits[(sum >> 4) & 0xF], kDigits[sum & 0xF]};
    return QByteArray(chars, 2);
}

// STX, body, ETX and the sum: a request frame or a data reply.
inline QByteArray Framed(const QByteArray& body)
{
    QByteArray f(1, '\x02');
    f += body;
    f += '\x03';
    return f + SumChars(f, f.size() - 1);
}

// Whether a host takes the reply as good: a lone ACK, or STX, at least one
// byte's characters, ETX and the right sum.
inline bool HostAccepts(const QByteArray& r)
{
    if (r.size() == 1)
        return r.at(0) == '\x06';
    if (r.size() < 6 || r.at(0) != '\x02' || r.at(r.size() - 3) != '\x03')
        return false;
    return r.right(2) == SumChars(r, r.size() - 3);
}

#if defined(MITSUBISHI_FX_BUILD)

// Puts the one driver instance back to its state right after loading.
inline void ResetDriver() { fx::ResetInstance(); }

// A variable of a test screen, with its register type.
struct ScreenVar {
    const char* type;
    fx::RegId id;
    int addr;   // element number
    int count;  // as the host counts it ("32CV": 16-bit units)
};

inline Keyboard Key(const ScreenVar& v) { return Key(v.type, v.addr, v.count); }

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

// Random values in every element of the screen's variables.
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
            uint32_t got = 0;
            if (values.size() < width * (i + 1)) {
                got = 0xFFFFFFFFu;
            } else {
                for (int b = width - 1; b >= 0; --b)
                    got = got << 8 | static_cast<unsigned char>(values.at(width * i + b));
            }
            const uint32_t want = IsBitKind(t) ? uint32_t(plc.GetBit(v.id, v.addr + i)) : plc.GetWord(v.id, v.addr + i);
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

#endif  // MITSUBISHI_FX_BUILD

}  // namespace fxtest

#endif

#include "bench_support.h"

#include "common/RegisterTable.h"
#include "mitsubishi_fx/driver_instance.h"

#include <cstring>

namespace fxbench {

void ResetDriver() { fx::ResetInstance(); }

ComInfo HostRecord(int maxUnits)
{
    ComInfo info;
    info.maxUnits = maxUnits;
    info.retryLimit = 2;
    info.runMode = 2;
    info.defaultStation = 0;
    info.callbackArg = 1;
    return info;
}

uint64_t Rng::Next()
{
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

Keyboard Key(const char* type, int element, int count)
{
    Keyboard k;
    k.regType = QString::fromLatin1(type);
    k.regAddr = element;
    k.regCount = count;
    return k;
}

QList<Keyboard> SpreadKeyboards(int n, uint64_t seed)
{
    Rng rng(seed);
    QList<Keyboard> vars;
    vars.reserve(n);
    for (int i = 0; i < n; ++i) {
        const fx::RegisterType& t = fx::kRegisterTypes[i % 13];
        const int count = 1 + rng.Below(4);
        const int element = rng.Below(t.capacity);
        vars.append(Key(t.name, element, t.kind == fx::ElemKind::Word32 ? 2 * count : count));
    }
    return vars;
}

}  // namespace fxbench

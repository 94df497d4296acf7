#include "bench_support.h"

#include "common/RegisterTable.h"

#include <algorithm>

namespace fxbench {

uint64_t Rng::Next()
{
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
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

QList<Keyboard> WordRunKeyboards(int n, int words, uint64_t seed)
{
    Rng rng(seed);
    QList<Keyboard> vars;
    vars.reserve(n);
    for (int i = 0; i < n; ++i) {
        const int element = rng.Below(fx::kAreaDWords);
        vars.append(Key("D", element, std::min(words, fx::kAreaDWords - element)));
    }
    return vars;
}

QList<Keyboard> AnyCountKeyboards(int n, uint64_t seed)
{
    Rng rng(seed);
    QList<Keyboard> vars;
    vars.reserve(n);
    for (int i = 0; i < n; ++i) {
        const fx::RegisterType& t = fx::kRegisterTypes[i % 13];
        const int element = rng.Below(t.capacity);
        const int count = 1 + rng.Below(t.capacity - element);
        vars.append(Key(t.name, element, t.kind == fx::ElemKind::Word32 ? 2 * count : count));
    }
    return vars;
}

}  // namespace fxbench

/*
 * Builds the benchmarks' poll variable lists from a seed, so equal arguments give equal lists. Two
 * of the generators hand EveryTypeInTurn a lambda that draws place and count; WordRunKeyboards
 * runs its own loop. Each call owns its Rng, so calls share no state.
 */
#include "bench_support.h"

#include "common/RegisterTable.h"

#include <algorithm>
#include <utility>

namespace fxbench {

uint64_t Rng::Next()
{
    // Only this sum is kept; the mixing below works on the copy z.
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

namespace {

// n variables taking the thirteen register types in turn, each placed by
// place(rng, type), which draws its first element and its count of elements
// (32CV: counters, two units each).
template <typename Place>
QList<Keyboard> EveryTypeInTurn(int n, uint64_t seed, Place place)
{
    Rng rng(seed);
    QList<Keyboard> vars;
    vars.reserve(n);
    for (int i = 0; i < n; ++i) {
        const fx::RegisterType& t = fx::kRegisterTypes[i % 13];
        const std::pair<int, int> at = place(rng, t);
        // Three 32CV counters drawn become a count of 6.
        vars.append(Key(t.name, at.first, t.kind == fx::ElemKind::Word32 ? 2 * at.second : at.second));
    }
    return vars;
}

}  // namespace

QList<Keyboard> SpreadKeyboards(int n, uint64_t seed)
{
    return EveryTypeInTurn(n, seed, [](Rng& rng, const fx::RegisterType& t) {
        // Drawn in its own statement, since swapping the two draws would change every list.
        const int count = 1 + rng.Below(4);
        return std::make_pair(rng.Below(t.capacity), count);
    });
}

QList<Keyboard> WordRunKeyboards(int n, int words, uint64_t seed)
{
    Rng rng(seed);
    QList<Keyboard> vars;
    vars.reserve(n);
    for (int i = 0; i < n; ++i) {
        const int element = rng.Below(fx::kAreaDWords);
        // Starting 50 registers before the end, words = 200 becomes 50.
        vars.append(Key("D", element, std::min(words, fx::kAreaDWords - element)));
    }
    return vars;
}

QList<Keyboard> AnyCountKeyboards(int n, uint64_t seed)
{
    return EveryTypeInTurn(n, seed, [](Rng& rng, const fx::RegisterType& t) {
        const int element = rng.Below(t.capacity);
        // With capacity 100 and element 97, the count is 1 to 3.
        return std::make_pair(element, 1 + rng.Below(t.capacity - element));
    });
}

}  // namespace fxbench

// fx_soak: the fault soak as a program.
//   fx_soak [--frames N] [--seed S] [--retry-limit R] [--max-units U] [--rates R,R,...]
// Rates are fractions, 0.01,0.1,0.3 by default. Prints the figures; exits 1
// when an invariant failed.
#include "fault_soak.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// "0.01,0.1,0.3": each a fraction above 0 and at most 1.
bool Rates(const char* text, std::vector<double>& rates)
{
    rates.clear();
    for (const char* p = text;;) {
        char* end = nullptr;
        const double r = std::strtod(p, &end);
        if (end == p || !(r > 0 && r <= 1))
            return false;
        rates.push_back(r);
        if (*end == '\0')
            return true;
        if (*end != ',')
            return false;
        p = end + 1;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    fxstress::SoakConfig config;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--frames") && hasValue) {
            config.frames = std::strtoull(argv[++i], nullptr, 10);
        } else if (!std::strcmp(argv[i], "--seed") && hasValue) {
            config.seed = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (!std::strcmp(argv[i], "--retry-limit") && hasValue) {
            config.retryLimit = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--max-units") && hasValue) {
            config.maxUnits = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--rates") && hasValue && Rates(argv[++i], config.rates)) {
        } else {
            std::fprintf(stderr,
                         "usage: %s [--frames N] [--seed S] [--retry-limit R] [--max-units U] [--rates R,R,...]\n",
                         argv[0]);
            return 2;
        }
    }
    const fxstress::SoakResult r = fxstress::RunSoak(config);
    std::printf("seed %u, retry limit %d, maxUnits %d\n%s", config.seed, config.retryLimit, config.maxUnits,
                fxstress::Describe(r).c_str());
    return r.violations.empty() ? 0 : 1;
}

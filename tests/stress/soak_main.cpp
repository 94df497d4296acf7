// fx_soak: the fault soak as a program.
//   fx_soak [--frames N] [--seed S] [--retry-limit R] [--max-units U]
// Prints the figures; exits 1 when an invariant failed.
#include "fault_soak.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
        } else {
            std::fprintf(stderr, "usage: %s [--frames N] [--seed S] [--retry-limit R] [--max-units U]\n", argv[0]);
            return 2;
        }
    }
    const fxstress::SoakResult r = fxstress::RunSoak(config);
    std::printf("seed %u, retry limit %d, maxUnits %d\n%s", config.seed, config.retryLimit, config.maxUnits,
                fxstress::Describe(r).c_str());
    return r.violations.empty() ? 0 : 1;
}

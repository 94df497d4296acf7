#include "Options.h"

#include <algorithm>

namespace fxhost {

int LateHorizonMs(const Options& o, int resyncMs)
{
    if (o.lateHorizonMs == 0)
        return 0;
    return std::max(o.lateHorizonMs > 0 ? o.lateHorizonMs : kDefaultLateHorizonMs, resyncMs);
}

int ResyncMs(const Options& o, int timeoutMs)
{
    if (o.resyncMs > 0)
        return o.resyncMs;
    return std::max(timeoutMs, 5 * o.turnaroundMs);
}

}  // namespace fxhost

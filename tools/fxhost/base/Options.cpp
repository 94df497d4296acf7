#include "Options.h"

#include <algorithm>

namespace fxhost {

int ResyncMs(const Options& o, int timeoutMs)
{
    if (o.resyncMs > 0)
        return o.resyncMs;
    return std::max(timeoutMs, 5 * o.turnaroundMs);
}

}  // namespace fxhost

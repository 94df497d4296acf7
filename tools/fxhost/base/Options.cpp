#include "Options.h"

#include <algorithm>
#include <cmath>

namespace fxhost {

int ResyncMs(const Options& o, int timeoutMs, double turnaroundMs)
{
    if (o.resyncMs > 0)
        return o.resyncMs;
    return std::max(timeoutMs, static_cast<int>(std::ceil(5 * turnaroundMs)));
}

}  // namespace fxhost

#include "ReplyGuard.h"

#include <algorithm>

namespace fxhost {

bool CameEarly(double firstByteNs, int requestChars, double charNs)
{
    // The reply's first byte is seen a character after it began, which is
    // no sooner than the request's last character has left.
    return firstByteNs - charNs < static_cast<double>(requestChars) * charNs - charNs;
}

double QuietUntilNs(const GuardedExchange& x)
{
    // The genuine reply's first byte is seen a character after it began.
    const double latestSeen = static_cast<double>(x.requestChars + 1) * x.charNs + x.longestTurnaroundMs * 1e6;
    return std::max(latestSeen, x.collectedNs + 2 * x.charNs + 1e6);
}

GuardVerdict Judge(const GuardedExchange& x, long long bytesInQuiet)
{
    if (!x.haveReply)
        return GuardVerdict::NoReply;
    if (x.pacedLine && CameEarly(x.firstByteNs, x.requestChars, x.charNs))
        return GuardVerdict::StaleEarly;
    return bytesInQuiet > 0 ? GuardVerdict::StaleFollowed : GuardVerdict::Genuine;
}

}  // namespace fxhost

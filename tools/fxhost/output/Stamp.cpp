#include "Stamp.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace fxhost {

namespace {

std::chrono::steady_clock::time_point RunStart()
{
    static const auto start = std::chrono::steady_clock::now();
    return start;
}

// The stamp of the steady clock's `steady`, which fell at `wall`.
Stamp Make(std::chrono::system_clock::time_point wall, std::chrono::steady_clock::time_point steady)
{
    const auto start = RunStart();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    // The local date and the offset change at a whole second at most: each
    // thread keeps those of the second it last stamped, which the cycles'
    // records, some thirty a second, share.
    thread_local bool known = false;
    thread_local std::time_t knownSecs = 0;
    thread_local char date[32], zone[16];
    if (!known || secs != knownSecs) {
        std::tm local{};
        localtime_r(&secs, &local);
        char z[8];
        std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
        std::strftime(z, sizeof z, "%z", &local);  // +0100
        std::snprintf(zone, sizeof zone, "%.3s:%.2s", z, z + 3);
        known = true;
        knownSecs = secs;
    }
    Stamp s;
    const int milli = static_cast<int>(ms % 1000);
    if (milli >= 0) {
        const char digits[] = {'.', static_cast<char>('0' + milli / 100), static_cast<char>('0' + milli / 10 % 10),
                               static_cast<char>('0' + milli % 10)};
        s.time.reserve(sizeof date + sizeof digits + sizeof zone);
        s.time.append(date).append(digits, sizeof digits).append(zone);
    } else {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s.%03d%s", date, milli, zone);
        s.time = buf;
    }
    s.tMs = std::chrono::duration_cast<std::chrono::milliseconds>(steady - start).count();
    return s;
}

}  // namespace

Stamp Now() { return Make(std::chrono::system_clock::now(), std::chrono::steady_clock::now()); }

Stamp StampAt(std::chrono::steady_clock::time_point at)
{
    const auto wall = std::chrono::system_clock::now();
    const auto since = std::chrono::steady_clock::now() - at;
    return Make(wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(since), at);
}

std::string TracePrefix() { return TracePrefix(std::chrono::steady_clock::now()); }

std::string TracePrefix(std::chrono::steady_clock::time_point at)
{
    const Stamp s = StampAt(at);
    return "fxhost: " + s.time + " +" + std::to_string(s.tMs) + " ms ";
}

}  // namespace fxhost

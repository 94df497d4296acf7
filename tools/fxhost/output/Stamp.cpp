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

}  // namespace

Stamp Now()
{
    const auto start = RunStart();
    const auto wall = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&secs, &local);
    char date[32], zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);  // +0100
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s.%03d%.3s:%.2s", date, static_cast<int>(ms % 1000), zone, zone + 3);
    Stamp s;
    s.time = buf;
    s.tMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return s;
}

std::string TracePrefix()
{
    const Stamp s = Now();
    return "fxhost: " + s.time + " +" + std::to_string(s.tMs) + " ms ";
}

}  // namespace fxhost

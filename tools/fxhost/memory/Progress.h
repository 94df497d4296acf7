// How far a long transfer has got: on a terminal one line drawn over itself
// (percent, elements, bytes, elapsed, the time left, the line's state), in
// JSON a progress record once a second, and nothing otherwise (a pipe,
// --plain). Safe to call from any thread.
#ifndef FXHOST_PROGRESS_H
#define FXHOST_PROGRESS_H

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace fxhost {

class Progress {
public:
    enum class Shown { None, Line, Json };
    using Clock = std::chrono::steady_clock;

    // What: "backup", "restore", "verify", "compare"; total: its elements,
    // frames, data bytes and the wire time its frames are forecast to take.
    Progress(Shown shown, std::FILE* out, std::string what, long long elements, long long frames, long long bytes,
             double forecastMs);
    ~Progress();

    // A frame's elements ended: read or written (ok), or given up; its
    // share of the forecast.
    void Frame(long long elements, long long bytes, bool ok, double forecastMs);
    // The run ended: the line is finished (or cleared for the summary).
    void End();

    // The text of the line at `elapsed` seconds, for a terminal of 80 columns.
    std::string Line(double elapsed) const;
    std::string Json(double elapsed) const;

private:
    void Show(bool force);
    double LeftSeconds(double elapsed) const;

    const Shown shown_;
    std::FILE* const out_;
    const std::string what_;
    const long long totalElements_, totalFrames_, totalBytes_;
    const double totalForecastMs_;
    std::mutex mutex_;  // guards everything below
    long long elements_ = 0, frames_ = 0, bytes_ = 0, failed_ = 0;
    double forecastDoneMs_ = 0;  // the forecast of the frames ended
    bool lastFailed_ = false;  // the last frame was given up
    bool ended_ = false;
    const Clock::time_point start_ = Clock::now();
    Clock::time_point shownAt_;
};

}  // namespace fxhost

#endif

#include "Progress.h"

#include "Printf.h"

#include <algorithm>

namespace fxhost {

namespace {

// A terminal's line is redrawn no more often than this; a JSON record comes
// once a second.
constexpr double kLineEvery = 0.2;
constexpr double kJsonEvery = 1.0;
// The line stays within a terminal of 80 columns, the cursor's included.
constexpr size_t kColumns = 80;

std::string Clocked(double s)
{
    const long long whole = static_cast<long long>(s + 0.5);
    if (whole >= 3600)
        return Printf("%lldh%02lldm", whole / 3600, whole % 3600 / 60);
    return whole >= 60 ? Printf("%lldm%02llds", whole / 60, whole % 60) : Printf("%.1fs", s);
}

}  // namespace

Progress::Progress(Shown shown, std::FILE* out, std::string what, long long elements, long long frames,
                   long long bytes, double forecastMs)
    : shown_(shown), out_(out), what_(std::move(what)), totalElements_(elements), totalFrames_(frames),
      totalBytes_(bytes), totalForecastMs_(forecastMs)
{
    shownAt_ = start_;
}

Progress::~Progress() { End(); }

void Progress::Frame(long long elements, long long bytes, bool ok, double forecastMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    forecastDoneMs_ += forecastMs;
    elements_ += elements;
    bytes_ += bytes;
    ++frames_;
    failed_ += ok ? 0 : 1;
    lastFailed_ = !ok;
    const bool last = frames_ >= totalFrames_;
    Show(last);
    // Ended before the host's summary comes, which would otherwise follow
    // on the same line; the last record is not given twice.
    if (last && !ended_) {
        if (shown_ == Shown::Line)
            std::fputs("\n", out_);
        ended_ = true;
    }
}

void Progress::End()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_)
        return;
    Show(true);
    ended_ = true;
    if (shown_ == Shown::Line)
        std::fputs("\n", out_);
}

void Progress::Show(bool force)
{
    if (shown_ == Shown::None || ended_)
        return;
    const Clock::time_point now = Clock::now();
    const double since = std::chrono::duration<double>(now - shownAt_).count();
    if (!force && since < (shown_ == Shown::Line ? kLineEvery : kJsonEvery))
        return;
    shownAt_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // The cursor goes back to the line's start: a line printed meanwhile
    // (the summary of a run cut short) writes over it, not after it.
    if (shown_ == Shown::Line)
        std::fprintf(out_, "\r%s\033[K\r", Line(elapsed).c_str());
    else
        std::fprintf(out_, "%s\n", Json(elapsed).c_str());
    std::fflush(out_);
}

// The time left is the forecast of the frames left, scaled by how the
// frames so far went against theirs (retries, a slower controller than
// assumed). The bytes give way first where the line would not fit 80
// columns.
double Progress::LeftSeconds(double elapsed) const
{
    const double leftMs = std::max(0.0, totalForecastMs_ - forecastDoneMs_);
    const double scale = forecastDoneMs_ > 0 ? 1000.0 * elapsed / forecastDoneMs_ : 1.0;
    return leftMs * scale / 1000.0;
}

std::string Progress::Line(double elapsed) const
{
    const double percent = totalElements_ ? 100.0 * static_cast<double>(elements_) / static_cast<double>(totalElements_) : 100;
    const std::string left = Clocked(LeftSeconds(elapsed));
    const std::string state = failed_ == 0 ? "line ok" : lastFailed_ ? Printf("FAILING, %lld given up", failed_)
                                                                     : Printf("%lld given up", failed_);
    const std::string head = Printf("%s %3.0f%%  %lld/%lld el", what_.c_str(), percent, elements_, totalElements_);
    const std::string tail = Printf("  %s  %s left  %s", Clocked(elapsed).c_str(), left.c_str(), state.c_str());
    const std::string bytes = Printf("  %lld/%lld B", bytes_, totalBytes_);
    return head.size() + bytes.size() + tail.size() < kColumns ? head + bytes + tail : head + tail;
}

std::string Progress::Json(double elapsed) const
{
    const double left = LeftSeconds(elapsed);
    return Printf("{\"event\":\"progress\",\"what\":\"%s\",\"elements\":%lld,\"elements_total\":%lld,\"bytes\":%lld,"
                  "\"bytes_total\":%lld,\"frames\":%lld,\"frames_total\":%lld,\"given_up\":%lld,\"elapsed_s\":%.3f,"
                  "\"left_s\":%.3f}",
                  what_.c_str(), elements_, totalElements_, bytes_, totalBytes_, frames_, totalFrames_, failed_, elapsed,
                  left);
}

}  // namespace fxhost

#include "Progress.h"

#include "Printf.h"

namespace fxhost {

namespace {

// A terminal's line is redrawn no more often than this; a JSON record comes
// once a second.
constexpr double kLineEvery = 0.2;
constexpr double kJsonEvery = 1.0;

std::string Clocked(double s)
{
    const long long whole = static_cast<long long>(s + 0.5);
    return whole >= 60 ? Printf("%lldm%02llds", whole / 60, whole % 60) : Printf("%.1fs", s);
}

}  // namespace

Progress::Progress(Shown shown, std::FILE* out, std::string what, long long elements, long long frames,
                   long long bytes)
    : shown_(shown), out_(out), what_(std::move(what)), totalElements_(elements), totalFrames_(frames),
      totalBytes_(bytes)
{
    shownAt_ = start_;
}

Progress::~Progress() { End(); }

void Progress::Frame(long long elements, long long bytes, bool ok)
{
    std::lock_guard<std::mutex> lock(mutex_);
    elements_ += elements;
    bytes_ += bytes;
    ++frames_;
    failed_ += ok ? 0 : 1;
    lastFailed_ = !ok;
    Show(frames_ >= totalFrames_);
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
    if (shown_ == Shown::Line)
        std::fprintf(out_, "\r%s\033[K", Line(elapsed).c_str());
    else
        std::fprintf(out_, "%s\n", Json(elapsed).c_str());
    std::fflush(out_);
}

// The time left is the frames left at the mean time of the frames so far,
// failed ones and their retries included.
std::string Progress::Line(double elapsed) const
{
    const double percent = totalElements_ ? 100.0 * static_cast<double>(elements_) / static_cast<double>(totalElements_) : 100;
    std::string left = "--";
    if (frames_ > 0)
        left = Clocked(elapsed / static_cast<double>(frames_) * static_cast<double>(totalFrames_ - frames_));
    const std::string state = failed_ == 0 ? "line ok" : lastFailed_ ? Printf("FAILING (%lld given up)", failed_)
                                                                     : Printf("%lld given up", failed_);
    return Printf("%s %3.0f%%  %lld/%lld el  %lld/%lld B  %s  ~%s left  %s", what_.c_str(), percent, elements_,
                  totalElements_, bytes_, totalBytes_, Clocked(elapsed).c_str(), left.c_str(), state.c_str());
}

std::string Progress::Json(double elapsed) const
{
    const double left = frames_ > 0 ? elapsed / static_cast<double>(frames_) * static_cast<double>(totalFrames_ - frames_) : -1;
    return Printf("{\"event\":\"progress\",\"what\":\"%s\",\"elements\":%lld,\"elements_total\":%lld,\"bytes\":%lld,"
                  "\"bytes_total\":%lld,\"frames\":%lld,\"frames_total\":%lld,\"given_up\":%lld,\"elapsed_s\":%.3f,"
                  "\"left_s\":%.3f}",
                  what_.c_str(), elements_, totalElements_, bytes_, totalBytes_, frames_, totalFrames_, failed_, elapsed,
                  left);
}

}  // namespace fxhost

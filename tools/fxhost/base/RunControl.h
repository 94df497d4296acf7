// How a run of fxhost is told to end, and how its threads wait: a stop that a
// signal handler may raise, and a wake-up for the communication loop when a
// write or a get was queued. Both are eventfds, so that every wait of the
// run is one poll on the file descriptors it cares about.
#ifndef FXHOST_RUN_CONTROL_H
#define FXHOST_RUN_CONTROL_H

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <string>

namespace fxhost {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d);
// Milliseconds from now to `until`, rounded up; 0 once it has passed.
int MsUntil(Clock::time_point until);
// Waits until one of fds is readable or `until` (max(): no deadline); which
// one is not said, the caller looks.
void WaitReadable(std::initializer_list<int> fds, Clock::time_point until);

class RunControl {
public:
    RunControl();
    ~RunControl();
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // Any thread, and signal handlers: the first reason given is kept.
    void RequestStop(const char* reason);
    bool Stopped() const { return stop_.load(); }
    const std::atomic<bool>& StopFlag() const { return stop_; }
    std::string Reason() const;
    // Readable from the stop on.
    int StopFd() const { return stopFd_; }

    // Any thread: work was queued with the driver.
    void WorkQueued();
    // Waits for the stop, queued work or `until`, and takes the work signal.
    void WaitForWork(Clock::time_point until);
    // Waits for the stop or `until`.
    void Sleep(Clock::time_point until);

private:
    std::atomic<bool> stop_{false};
    std::atomic<const char*> reason_{nullptr};
    int stopFd_ = -1;
    int workFd_ = -1;
};

}  // namespace fxhost

#endif

#include "RunControl.h"

#include <algorithm>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace fxhost {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int MsUntil(Clock::time_point until)
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>((left + 999) / 1000, 1LL << 30));
}

void WaitReadable(std::initializer_list<int> fds, Clock::time_point until)
{
    pollfd p[4];
    nfds_t n = 0;
    for (int fd : fds)
        if (n < 4)
            p[n++] = pollfd{fd, POLLIN, 0};
    const int ms = until == Clock::time_point::max() ? -1 : MsUntil(until);
    ::poll(p, n, ms);
}

RunControl::RunControl()
{
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    workFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

RunControl::~RunControl()
{
    ::close(stopFd_);
    ::close(workFd_);
}

void RunControl::RequestStop(const char* reason)
{
    const char* expected = nullptr;
    reason_.compare_exchange_strong(expected, reason);
    stop_ = true;
    // Async-signal-safe: an atomic store and an eventfd write.
    ::eventfd_write(stopFd_, 1);
}

std::string RunControl::Reason() const
{
    const char* r = reason_.load();
    return r ? r : "stopped";
}

void RunControl::WorkQueued() { ::eventfd_write(workFd_, 1); }

void RunControl::WaitForWork(Clock::time_point until)
{
    while (!stop_ && Clock::now() < until) {
        WaitReadable({stopFd_, workFd_}, until);
        eventfd_t v;
        if (::eventfd_read(workFd_, &v) == 0)
            return;
    }
}

void RunControl::Sleep(Clock::time_point until)
{
    while (!stop_ && Clock::now() < until)
        WaitReadable({stopFd_}, until);
}

}  // namespace fxhost

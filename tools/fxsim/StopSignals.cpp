/*
 * Turns a stop signal into a flag and a byte in a pipe, so that a loop asleep in poll() wakes and
 * then reads the flag.
 */
#include "StopSignals.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace fxsim {
namespace {

volatile sig_atomic_t g_stop = 0;
int g_wakeFd = -1;  // write end of the self-pipe that wakes poll()

void OnSignal(int)
{
    if (g_stop) _exit(1);
    g_stop = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_wakeFd, &byte, 1);
}

}  // namespace

int InstallStopSignals(std::string* error)
{
    int wake[2];
    if (pipe(wake) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    // Non-blocking at both ends, so that a full pipe cannot hold up the handler.
    for (int end : wake)
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
    // Set before the handlers are installed, since OnSignal() writes to it.
    g_wakeFd = wake[1];
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return wake[0];
}

bool StopRequested()
{
    return g_stop != 0;
}

}  // namespace fxsim

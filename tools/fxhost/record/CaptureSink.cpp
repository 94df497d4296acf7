#include "CaptureSink.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fxhost {

CaptureSink::~CaptureSink()
{
    std::string ignored;
    Finish(&ignored);
}

bool CaptureSink::Open(const std::string& path, bool force, std::string* error)
{
    struct stat st;
    const bool there = stat(path.c_str(), &st) == 0;
    if (there && S_ISREG(st.st_mode) && !force) {
        *error = path + ": the file exists; --force replaces it, or choose another file";
        return false;
    }
    // A FIFO or a device is written as it is; a new file only where none is.
    int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC;
    if (!there)
        flags |= O_CREAT | O_EXCL;
    else if (S_ISREG(st.st_mode))
        flags |= O_TRUNC;
    fd_ = open(path.c_str(), flags, 0644);
    if (fd_ < 0) {
        *error = errno == ENXIO ? path + ": no program reads this FIFO; start its reader first "
                                         "(e.g. wireshark -k -i " + path + "), then fxhost"
                                : path + ": " + std::strerror(errno);
        return false;
    }
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    cookie_io_functions_t io{};
    io.write = &CaptureSink::StreamWrite;
    stream_ = wakeFd_ < 0 ? nullptr : fopencookie(this, "w", io);
    if (!stream_) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::setvbuf(stream_, nullptr, _IONBF, 0);
    path_ = path;
    writer_ = std::thread([this] { WriterLoop(); });
    return true;
}

bool CaptureSink::Fits(size_t n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_.empty() && queued_.size() + writing_ + n <= kMaxQueuedBytes;
}

bool CaptureSink::Failed()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !failure_.empty();
}

// The communication thread, through libpcap: taken whole, and dropped once a
// write failed. Fits keeps the queue bounded.
ssize_t CaptureSink::StreamWrite(void* cookie, const char* data, size_t n)
{
    auto* s = static_cast<CaptureSink*>(cookie);
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(s->mutex_);
        if (s->failure_.empty()) {
            s->queued_.append(data, n);
            wake = s->queued_.size() >= kWakeBytes;
        }
    }
    if (wake)
        s->ready_.notify_one();
    return static_cast<ssize_t>(n);
}

void CaptureSink::WriterLoop()
{
    std::string bytes;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ready_.wait_for(lock, std::chrono::milliseconds(kLookMs),
                        [this] { return closing_ || queued_.size() >= kWakeBytes; });
        if (queued_.empty()) {
            if (closing_)
                return;
            continue;
        }
        bytes.swap(queued_);
        queued_.clear();
        writing_ = bytes.size();
        lock.unlock();
        std::string why;
        const bool ok = WriteOut(bytes, &why);
        lock.lock();
        writing_ = 0;
        if (ok)
            continue;
        if (closing_ && why.empty()) {
            unwritten_ = path_ + ": the capture's reader took nothing for " + std::to_string(kCloseWaitMs / 1000) +
                         " s at the end; its last records were not written";
            return;
        }
        if (failure_.empty()) {
            failure_ = path_ + ": the capture could not be written (" + why + ")";
            queued_.clear();
            queued_.shrink_to_fit();
            const std::string message = failure_;
            lock.unlock();
            if (onFailure_)
                onFailure_(message);
            lock.lock();
        }
    }
}

bool CaptureSink::WriteOut(const std::string& bytes, std::string* why)
{
    using namespace std::chrono;
    steady_clock::time_point giveUp = steady_clock::time_point::max();
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = write(fd_, bytes.data() + done, bytes.size() - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            std::lock_guard<std::mutex> lock(mutex_);
            writing_ = bytes.size() - done;
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno != EAGAIN) {
            *why = std::string(std::strerror(errno)) +
                   (errno == EPIPE ? "; the program reading it ended" : "; make room on its disk or choose another file");
            return false;
        }
        // The reader is behind: wait for room, or for the close, which waits
        // a while longer and then gives up.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closing_ && giveUp == steady_clock::time_point::max())
                giveUp = steady_clock::now() + milliseconds(kCloseWaitMs);
        }
        if (steady_clock::now() >= giveUp)
            return false;
        const int waitMs = giveUp == steady_clock::time_point::max()
                               ? -1
                               : static_cast<int>(duration_cast<milliseconds>(giveUp - steady_clock::now()).count()) + 1;
        // Once closing the wake-up stays readable: only the file is waited on.
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
        poll(fds, waitMs < 0 ? 2 : 1, waitMs);
    }
    return true;
}

bool CaptureSink::Finish(std::string* error)
{
    if (writer_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        ready_.notify_one();
        // A failed write leaves a wake-up pending already.
        const uint64_t one = 1;
        if (write(wakeFd_, &one, sizeof one) < 0) {
        }
        writer_.join();
    }
    if (fd_ >= 0)
        close(fd_);
    if (wakeFd_ >= 0)
        close(wakeFd_);
    fd_ = wakeFd_ = -1;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_.empty() || !unwritten_.empty()) {
        *error = failure_.empty() ? unwritten_ : failure_;
        return false;
    }
    return true;
}

}  // namespace fxhost

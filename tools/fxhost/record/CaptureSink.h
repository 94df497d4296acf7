// Where --record's bytes go. The communication thread writes the capture
// into a stream (libpcap's writer takes one) that only appends to a bounded
// queue; a thread of the sink's own writes the queue out to the file, FIFO
// or device. A capture's reader that stops, or a slow disk, never stalls the
// line: the record that does not fit is refused (Fits) and the capture is
// then incomplete. A write that fails (a full disk, /dev/full, a FIFO whose
// reader went) is told once, at the first failure.
#ifndef FXHOST_CAPTURE_SINK_H
#define FXHOST_CAPTURE_SINK_H

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

namespace fxhost {

class CaptureSink {
public:
    CaptureSink() = default;
    ~CaptureSink();
    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;

    // Opens path without ever blocking: a regular file that is there is
    // refused unless force, and so is a FIFO that no program reads (nothing
    // would take the capture: its reader starts first). Messages start with
    // the path.
    bool Open(const std::string& path, bool force, std::string* error);
    // The stream into the queue, unbuffered; whoever closes it owns it.
    std::FILE* Stream() const { return stream_; }
    // Any thread, from Open on: whether n more bytes fit into the queue;
    // never once a write failed.
    bool Fits(size_t n);
    bool Failed();
    // Called once, on the sink's thread, with the first failure's message.
    void OnFailure(std::function<void(const std::string&)> failed) { onFailure_ = std::move(failed); }
    // After the stream is closed: the queue written out, or given up when the
    // reader takes nothing for kCloseWaitMs; false with why.
    bool Finish(std::string* error);

    static constexpr size_t kMaxQueuedBytes = 1u << 20;
    // The thread is woken at this much queued, else looks every kLookMs: no
    // wake-up on the line's path for each record.
    static constexpr size_t kWakeBytes = 64u << 10;
    static constexpr int kLookMs = 100;
    static constexpr int kCloseWaitMs = 2000;

private:
    static ssize_t StreamWrite(void* sink, const char* data, size_t n);
    void WriterLoop();
    // Writes out all of it; false on a failure or a reader gone still at
    // the close (*why set).
    bool WriteOut(const std::string& bytes, std::string* why);

    std::string path_;
    int fd_ = -1;
    int wakeFd_ = -1;
    std::FILE* stream_ = nullptr;
    std::function<void(const std::string&)> onFailure_;  // set before the run
    std::mutex mutex_;
    std::condition_variable ready_;
    std::string queued_;      // mutex_: not yet taken by the thread
    size_t writing_ = 0;      // mutex_: taken, not yet written
    bool closing_ = false;    // mutex_
    std::string failure_;     // mutex_: the first failure; empty none
    std::string unwritten_;   // thread, read after the join: why the close left bytes unwritten
    std::thread writer_;
};

}  // namespace fxhost

#endif

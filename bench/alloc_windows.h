// The allocations of a host's communication loop one exchange at a time,
// told apart by the driver calls the loop makes on its thread. A window runs
// from one ComCommunication call to the next, so it holds one exchange: the
// request asked for, the line, DataCom and the host's accounting after it.
// A window in which the host reads the image (GetRegisterData: the end of a
// cycle, a get reported) after DataCom is an exchange up to DataCom's return;
// what follows is the cycle's output, counted apart, and with it the
// accounting of that last exchange, which cannot be told apart from the
// output by the calls alone.
//
// The caller wraps the three calls and tells each one here, on the thread
// that makes them; the counts are that thread's (alloc_count.h). The first
// exchanges are warm-up: fxhost's turnaround sample and reply gaps, for one,
// grow to their bounds (4096 and 1024 entries) over its first 2049 good
// replies.
#ifndef FXBENCH_ALLOC_WINDOWS_H
#define FXBENCH_ALLOC_WINDOWS_H

#include "alloc_count.h"

#include <cstdint>

namespace fxbench {

struct WindowCounts {
    long long cycles = 0;     // windows that reached a read of the image
    long long answered = 0;   // windows in which DataCom was called
    long long exchanges = 0;  // of those, the ones after the warm-up
    uint64_t allocations = 0;
    uint64_t driverAllocations = 0;  // inside ComCommunication and DataCom
    uint64_t bytes = 0;
    uint64_t mostInOne = 0;
    long long withAny = 0;      // exchanges that allocated at all
    long long cycleEnds = 0;    // of the exchanges, those that ended a cycle
    uint64_t cycleEndAllocations = 0;  // after DataCom's return in those
};

class ExchangeWindows {
public:
    // The first skipExchanges exchanges are warm-up, not counted.
    explicit ExchangeWindows(long long skipExchanges) : skip_(skipExchanges) {}

    void BeforeComCommunication()
    {
        Close();
        open_ = true;
        answered_ = false;
        output_ = false;
        driver_ = 0;
        start_ = ThreadAllocCounts();
    }
    void AfterComCommunication() { driver_ += (ThreadAllocCounts() - start_).Allocations(); }
    void BeforeDataCom() { beforeDataCom_ = ThreadAllocCounts(); }
    void AfterDataCom()
    {
        answeredAt_ = ThreadAllocCounts();
        driver_ += (answeredAt_ - beforeDataCom_).Allocations();
        answered_ = true;
    }
    void BeforeGetRegisterData()
    {
        if (answered_)
            output_ = true;
    }
    // The window under way ends (the loop is over).
    void Close()
    {
        if (!open_)
            return;
        const AllocCounts now = ThreadAllocCounts();
        const AllocCounts exchange = (output_ ? answeredAt_ : now) - start_;
        if (output_)
            ++c_.cycles;
        if (answered_ && ++c_.answered > skip_) {
            ++c_.exchanges;
            c_.allocations += exchange.Allocations();
            c_.driverAllocations += driver_;
            c_.bytes += exchange.bytes;
            c_.withAny += exchange.Allocations() > 0;
            if (exchange.Allocations() > c_.mostInOne)
                c_.mostInOne = exchange.Allocations();
            if (output_) {
                ++c_.cycleEnds;
                c_.cycleEndAllocations += (now - answeredAt_).Allocations();
            }
        }
        open_ = false;
    }

    long long SkippedExchanges() const { return skip_; }
    const WindowCounts& Counts() const { return c_; }

private:
    long long skip_;
    bool open_ = false;
    bool answered_ = false;  // DataCom was called in the window
    bool output_ = false;    // the image was read after it
    AllocCounts start_, beforeDataCom_, answeredAt_;
    uint64_t driver_ = 0;
    WindowCounts c_;
};

}  // namespace fxbench

#endif

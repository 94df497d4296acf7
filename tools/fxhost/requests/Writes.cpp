#include "Requests.h"
#include "Formats.h"

#include "common/BlockForm.h"

#include <QJsonObject>
#include <algorithm>

namespace fxhost {

Requests::Requests(const Options& opts, const DriverApi& api, RunControl& run, Display& display)
    : opts_(opts), api_(api), run_(run), display_(display)
{
}

Requests::~Requests() { Shutdown(); }

// A run's first write goes before its first poll block, as the driver
// schedules a write queued before the loop starts.
void Requests::StartWriter()
{
    std::unique_lock<std::mutex> lock(mutex_);
    handOffDue_ = !writeQueue_.empty();
    writer_ = std::thread(&Requests::WriterLoop, this);
    AwaitHandOff(lock);
}

void Requests::Shutdown()
{
    // Under the mutex, so that no waiter can have checked the stop and not
    // yet be waiting.
    { std::lock_guard<std::mutex> lock(mutex_); }
    cv_.notify_all();
    if (writer_.joinable())
        writer_.join();
}

void Requests::QueueWrite(const WriteRequest& w)
{
    bool firstOfType = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writeQueue_.push_back(w);
        ++writesOutstanding_;
        if (w.var.reg && (w.var.reg->area == fx::AreaId::SM || w.var.reg->area == fx::AreaId::SD))
            firstOfType = controllerDrivenTold_.insert(w.var.type.toStdString()).second;
    }
    cv_.notify_all();
    if (firstOfType)
        display_.Message(w.var.type.toStdString() + " devices are driven by the controller itself: its scan may "
                         "overwrite what " + w.Describe() + " writes");
}

void Requests::WaitForWrites()
{
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return run_.Stopped() || writesOutstanding_.load() == 0; });
}

bool Requests::Idle()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return writesOutstanding_.load() == 0 && !GetsOfUsersLocked();
}

RequestTotals Requests::Totals()
{
    std::lock_guard<std::mutex> lock(mutex_);
    RequestTotals t = totals_;
    t.getsUnfinished = static_cast<int>(gets_.size());
    t.writesUnfinished += static_cast<int>(writeQueue_.size());
    return t;
}

void Requests::OnCallback(int32_t arg, int32_t ownerKind, int32_t ownerId, int32_t result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (arg != kCallbackArg) {
        ++totals_.strayCallbacks;
        return;
    }
    if (ownerKind == fx_contract::kDriverOwnerKind && ownerId == fx_contract::kDriverOwnerId && writeInFlight_) {
        heldResult_ = result;
        return;
    }
    if (ownerKind == kGetOwnerKind) {
        auto it = gets_.find(ownerId);
        if (it != gets_.end() && it->second.result == 0) {
            // The callback comes after the owner's last piece left the list.
            it->second.result = result;
            onceOutstanding_ -= it->second.pieces;
            return;
        }
    }
    ++totals_.strayCallbacks;
}

// The give-up is counted before the writer hears the result: counted later,
// it could fall on the next write, already in flight.
void Requests::ExchangeSettled(bool ownWriteGivenUp, int32_t rc)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (ownWriteGivenUp && writeInFlight_) {
        ++writeGivenUp_;
        writeLastCode_ = rc;
    }
    if (heldResult_ == 0)
        return;
    writeResult_ = heldResult_;
    heldResult_ = 0;
    handOffDue_ = true;
    cv_.notify_all();
    AwaitHandOff(lock);
}

// The one place that tells whose a failed exchange was: the writer's entry
// belongs to the write in flight, a once-read of the get owner to its get.
void Requests::ExchangeFailed(const RW_VAR& var, int32_t rc, const FaultSeen& f)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (IsOwnWriteEntry(var)) {
        if (writeInFlight_)
            writeFaults_.Add(f);
        return;
    }
    if (var.ownerKind != kGetOwnerKind)
        return;
    auto it = gets_.find(var.ownerId);
    if (it == gets_.end())
        return;
    it->second.faults.Add(f);
    if (rc != fx_contract::kDataComRepeat)
        it->second.code = rc;
}

// The writer's next step is a few microseconds away; the bound keeps a
// stalled writer from holding the line.
void Requests::AwaitHandOff(std::unique_lock<std::mutex>& lock)
{
    cv_.wait_for(lock, std::chrono::seconds(1), [this] { return run_.Stopped() || !handOffDue_; });
}

// Writer thread: the next piece is in the driver's list, or there is none.
void Requests::HandedOff()
{
    std::lock_guard<std::mutex> lock(mutex_);
    HandedOffLocked();
}

// Caller holds mutex_.
void Requests::HandedOffLocked()
{
    if (handOffDue_) {
        handOffDue_ = false;
        cv_.notify_all();
    }
}

// The pieces of a write, each one write entry of the driver, as many
// elements as the driver puts into one; a pair of registers is never cut, so
// a piece takes at least one. One entry per SetRegisterData call gives one
// callback per piece: with several, the driver's callback can come for the
// first before the next is queued.
std::vector<Requests::WritePiece> Requests::SplitWrite(const WriteRequest& w) const
{
    std::vector<WritePiece> pieces;
    const Variable& v = w.var;
    const fx::RegisterType& t = *v.reg;
    const int per = std::max(1, fx::WriteEntryElements(t, opts_.maxUnits) / v.Stride());
    const int valueBytes = fx::HostBytesPerElement(t.kind) * v.Stride();
    for (int first = 0; first < v.count; first += per) {
        const int n = std::min(per, v.count - first);
        WritePiece p;
        p.elem = v.elem + first * v.Stride();
        p.regCount = static_cast<int>(fx::HostCountOf(&t, static_cast<long long>(n) * v.Stride()));
        p.bytes = w.bytes.mid(first * valueBytes, n * valueBytes);
        pieces.push_back(p);
    }
    return pieces;
}

void Requests::WriterLoop()
{
    WriteRequest w;
    while (NextWrite(&w)) {
        ReportWrite(w, SendPieces(w));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --writesOutstanding_;
            ++writesSettled_;
        }
        cv_.notify_all();
        // The communication loop may be waiting for the last write to end.
        run_.WorkQueued();
        if (run_.Stopped())
            break;
    }
    HandedOff();
}

// Waits for the next write and makes it the one in flight; false on stop.
bool Requests::NextWrite(WriteRequest* w)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (writeQueue_.empty())
        HandedOffLocked();
    cv_.wait(lock, [this] { return run_.Stopped() || !writeQueue_.empty(); });
    if (run_.Stopped())
        return false;
    *w = writeQueue_.front();
    writeQueue_.pop_front();
    writeInFlight_ = true;
    writeGivenUp_ = 0;
    writeLastCode_ = 0;
    writeFaults_ = FaultTally();
    return true;
}

// The pieces one after another, each awaited, until one is not queued or
// the run stops.
Requests::WriteOutcome Requests::SendPieces(const WriteRequest& w)
{
    const std::vector<WritePiece> pieces = SplitWrite(w);
    WriteOutcome o;
    o.pieces = static_cast<int>(pieces.size());
    for (const WritePiece& piece : pieces) {
        if (run_.Stopped())
            break;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            writeResult_ = 0;
        }
        // Never with mutex_ held: SetRegisterData takes the driver's list
        // mutex, under which the callback takes mutex_.
        QByteArray bytes = piece.bytes;
        const int32_t r = api_.SetRegisterData(w.var.type, piece.elem, opts_.station, &bytes, piece.regCount);
        HandedOff();
        run_.WorkQueued();
        if (opts_.runMode != fx_contract::kRunModeSendWrites) {
            ++o.answered;
            continue;
        }
        // 0: nothing was queued (a full write list, for one): no callback
        // will come for it.
        if (r <= 0) {
            o.refusedWith = r;
            o.refusedPiece = o.answered + 1;
            break;
        }
        const int result = AwaitWriteResult();
        if (result == 0)
            break;
        o.lastResult = result;
        ++o.answered;
        if (result != fx_contract::kCallbackDone)
            ++o.failedPieces;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    writeInFlight_ = false;
    o.givenUp = writeGivenUp_;
    o.code = writeLastCode_;
    o.faults = writeFaults_;
    return o;
}

// The callback result for the piece in flight; 0 when the run stopped first.
int Requests::AwaitWriteResult()
{
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return run_.Stopped() || writeResult_ != 0; });
    return writeResult_;
}

Requests::WriteStatus Requests::StatusOf(const WriteOutcome& o) const
{
    const bool all = o.answered == o.pieces;
    if (opts_.runMode != fx_contract::kRunModeSendWrites && all)
        return WriteStatus::Local;
    if (o.refusedWith <= 0)
        return WriteStatus::NotQueued;
    if (all && o.failedPieces == 0 && o.givenUp == 0)
        return WriteStatus::Done;
    // A piece given up fails the write even when a later one succeeded.
    if (o.failedPieces > 0 || (all && o.givenUp > 0))
        return WriteStatus::GivenUp;
    return WriteStatus::Unfinished;
}

void Requests::CountWrite(WriteStatus status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    switch (status) {
    case WriteStatus::Local: ++totals_.writesLocal; break;
    case WriteStatus::Done: ++totals_.writesDone; break;
    case WriteStatus::NotQueued:
    case WriteStatus::GivenUp: ++totals_.writesFailed; break;
    case WriteStatus::Unfinished: ++totals_.writesUnfinished; break;
    }
}

namespace {

void PutResult(QJsonObject* json, int result, const char* status)
{
    json->insert(QStringLiteral("result"), result);
    json->insert(QStringLiteral("status"), QString::fromLatin1(status));
}

// A write given up: what its failed exchanges showed, what to check, and,
// where a reply to a write that went out was lost, that it may have landed.
// The same words go into *json, with each fault's count.
std::string FailedText(FaultTally faults, const Variable& v, const Options& opts, QJsonObject* json)
{
    std::string text = "given up by the driver";
    if (!faults.Empty()) {
        // A force carries no block to name: the write's own registers.
        for (FaultSeen& f : faults.seen)
            if (f.registers.empty())
                f.registers = v.Span();
        text = TallyText(faults, opts);
        PutFaults(faults, json);
    }
    json->insert(QStringLiteral("maybe_written"), faults.mayHaveChanged);
    if (faults.mayHaveChanged) {
        // get takes the tag as well as the variable.
        const std::string readBack = "get " + v.Name();
        text += "; the value may have been written: read it back with " + readBack;
        json->insert(QStringLiteral("read_back"), QString::fromStdString(readBack));
    }
    json->insert(QStringLiteral("reason"), QString::fromStdString(text));
    return text;
}

}  // namespace

void Requests::ReportWrite(const WriteRequest& w, const WriteOutcome& o)
{
    const WriteStatus status = StatusOf(o);
    CountWrite(status);
    if (sink_.write) {
        sink_.write(w, status == WriteStatus::Done         ? WriteEnd::Done
                       : status == WriteStatus::Unfinished ? WriteEnd::Unfinished
                                                           : WriteEnd::Failed);
        return;
    }
    const std::string what = "write " + w.Describe();
    QJsonObject json{{QStringLiteral("event"), QStringLiteral("write")},
                     {QStringLiteral("write"), QString::fromStdString(w.Describe())},
                     {QStringLiteral("values"), ValuesJson(w.var, w.values)}};
    if (!w.var.tag.empty())
        json.insert(QStringLiteral("tag"), QString::fromStdString(w.var.tag));
    const std::string ofPieces = o.pieces > 1 ? std::to_string(o.pieces) : std::string();
    std::string text;
    switch (status) {
    case WriteStatus::Local:
        text = ": written to the local image only (run mode " + std::to_string(opts_.runMode) + ")";
        PutResult(&json, 0, "local");
        break;
    case WriteStatus::NotQueued:
        text = ": failed: not queued by the driver (SetRegisterData returned " + std::to_string(o.refusedWith);
        if (!ofPieces.empty())
            text += " for piece " + std::to_string(o.refusedPiece) + " of " + ofPieces;
        text += "; the write list may be full)";
        PutResult(&json, 0, "not queued");
        break;
    case WriteStatus::Done:
        text = ": done";
        PutResult(&json, fx_contract::kCallbackDone, "done");
        break;
    case WriteStatus::GivenUp:
        text = ": failed: " + FailedText(o.faults, w.var, opts_, &json) + " (callback result " +
               std::to_string(o.failedPieces ? fx_contract::kCallbackGivenUp : o.lastResult);
        if (!ofPieces.empty())
            text += ", " + std::to_string(o.failedPieces) + " of " + ofPieces + " pieces";
        if (o.code)
            text += ", code " + std::to_string(o.code);
        text += ")";
        PutResult(&json, fx_contract::kCallbackGivenUp, "given up");
        json.insert(QStringLiteral("code"), o.code);
        break;
    case WriteStatus::Unfinished:
        text = ": unfinished when the run ended";
        PutResult(&json, 0, "unfinished");
        break;
    }
    display_.Event(what + text, json);
}

}  // namespace fxhost

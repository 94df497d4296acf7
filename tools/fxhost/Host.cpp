#include "Host.h"

#include "Forecast.h"
#include "FrameTrace.h"
#include "common/FxFrame.h"
#include "common/RegisterTable.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <unistd.h>

namespace fxhost {

namespace {

// The driver keeps a pointer to this record for as long as it is loaded, and
// the library stays loaded until the process ends.
ComInfo g_comInfo;
Host* g_host = nullptr;

// Owner of the once-reads behind "get": a kind with return codes of its own.
constexpr int32_t kGetOwnerKind = 1;
// What SetRegisterData puts into the write entries it builds.
constexpr int32_t kWriteOwnerKind = 0;
constexpr int32_t kWriteOwnerId = -1;
// The callback argument fxhost registers in ComInfo.callbackArg: "FX" in
// ASCII (0x46 0x58). The driver passes it back with every callback; one that
// carries anything else was not asked for by this run, and is only counted.
constexpr int32_t kCallbackArg = 0x4658;
// The driver's write and once-read lists hold this many entries.
constexpr int kListLimit = 1024;
// A command line longer than this is dropped.
constexpr size_t kMaxCommandLine = 4096;
// The least allowance past a reply's due end for the scheduling of the
// controller and of fxhost.
constexpr int kReplySlackMs = 5;
// A reply length the driver asks for is taken up to this, far beyond the
// longest frame.
constexpr int kMaxReplyLen = 4096;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Milliseconds from now to `until`, rounded up; 0 once it has passed.
int MsUntil(Clock::time_point until)
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>((left + 999) / 1000, 1LL << 30));
}

// Waits until one of fds is readable or `until` (max(): no deadline); which
// one is not said, the caller looks.
void WaitReadable(std::initializer_list<int> fds, Clock::time_point until)
{
    pollfd p[4];
    nfds_t n = 0;
    for (int fd : fds)
        p[n++] = pollfd{fd, POLLIN, 0};
    const int ms = until == Clock::time_point::max() ? -1 : MsUntil(until);
    ::poll(p, n, ms);
}

// An eventfd's count taken, so that it blocks again.
void Consume(int fd)
{
    eventfd_t v;
    ::eventfd_read(fd, &v);
}
// An entry that writes to the controller (any access kind but a read).
bool IsWriteEntry(const RW_VAR& var) { return var.accessKind != 0; }

// What a DataCom give-up code says (docs/return-codes.md).
std::string CodeMeaning(int32_t rc)
{
    if (rc >= 11 && rc <= 22)
        return "check failed: a bad frame or sum, or a refusal (NAK)";
    if (rc >= 41 && rc <= 52)
        return "no reply";
    if (rc >= 71 && rc <= 82)
        return "wrong length: a refusal (NAK) or a reply cut off";
    return "given up";
}

std::string Trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return std::string();
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

}  // namespace

Host::Host(const Options& opts, const DriverApi& api, const std::vector<Variable>& vars, fxserial::Line& line,
           Display& display)
    : opts_(opts), api_(api), vars_(vars), line_(line), display_(display)
{
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    workFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_host = this;
}

Host::~Host()
{
    JoinThreads();
    g_host = nullptr;
    ::close(stopFd_);
    ::close(workFd_);
}

void Host::SignalStop(int)
{
    if (!g_host)
        _exit(130);
    if (g_host->stop_.load()) {
        // A second interrupt: the user does not want to wait.
        _exit(130);
    }
    g_host->RequestStop("interrupted");
}

void Host::RequestStop(const char* reason)
{
    const char* expected = nullptr;
    stopReason_.compare_exchange_strong(expected, reason);
    stop_ = true;
    // This may run in a signal handler: only the eventfd, which the loop and
    // the reader wait on, is told here; the loop wakes the writer when it ends.
    ::eventfd_write(stopFd_, 1);
}

void Host::WorkQueued() { ::eventfd_write(workFd_, 1); }

void Host::QueueWrite(const WriteRequest& w)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writeQueue_.push_back(w);
        ++writesOutstanding_;
    }
    cv_.notify_all();
}

void Host::Note(const std::string& text)
{
    display_.Event(text, "\"event\":\"message\",\"text\":" + Display::JsonString(text));
}

int32_t Host::CallbackEntry(int32_t arg, int32_t ownerKind, int32_t ownerId, int32_t result)
{
    if (g_host)
        g_host->OnCallback(arg, ownerKind, ownerId, result);
    return 0;
}

// Runs on the communication thread inside DataCom with the driver's list
// mutex held: it only records, and calls nothing of the driver.
void Host::OnCallback(int32_t arg, int32_t ownerKind, int32_t ownerId, int32_t result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (arg != kCallbackArg) {
        ++strayCallbacks_;
        return;
    }
    if (ownerKind == kWriteOwnerKind && ownerId == kWriteOwnerId && writeInFlight_) {
        writeResult_ = result;
        cv_.notify_all();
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
    ++strayCallbacks_;
}

int Host::ReplyTimeoutMs(int sendLen, int recvLen) const
{
    if (opts_.timeoutMs > 0)
        return opts_.timeoutMs;
    // Both directions at the line's speed, then the longest scan and the
    // controller's turnaround.
    return static_cast<int>(std::ceil(static_cast<double>(sendLen + recvLen) * CharTimeNs(opts_.line) / 1e6)) +
           opts_.turnaroundMs + opts_.scanMs + opts_.scanJitterMs;
}

Clock::time_point Host::ReplyDeadline(Clock::time_point sent, int sendLen, int recvLen) const
{
    if (opts_.timeoutMs > 0)
        return sent + std::chrono::milliseconds(opts_.timeoutMs);
    // The request goes out at the line's speed, the reply follows it at the
    // same speed after the controller's turnaround: the wait ends when the
    // reply is due to have ended (a request may wait out a whole scan, the
    // longest), plus an allowance for the scheduling of both ends (two
    // characters and kReplySlackMs), so that a controller that takes exactly
    // --turnaround is not cut off.
    const double ns = static_cast<double>(sendLen + recvLen + 2) * CharTimeNs(opts_.line);
    return sent + std::chrono::nanoseconds(static_cast<long long>(std::ceil(ns))) +
           std::chrono::milliseconds(opts_.turnaroundMs + opts_.scanMs + opts_.scanJitterMs + kReplySlackMs);
}

std::vector<std::vector<int64_t>> Host::Snapshot() const
{
    std::vector<std::vector<int64_t>> all;
    all.reserve(vars_.size());
    for (const Variable& v : vars_) {
        QByteArray bytes;
        api_.GetRegisterData(v.type, v.elem, opts_.station, &bytes, v.RegCount());
        all.push_back(DecodeValues(v, bytes));
    }
    return all;
}

std::string Host::ValuesJson(const Variable& v, const std::vector<int64_t>& vals) const
{
    std::string s = "{";
    for (size_t i = 0; i < vals.size(); ++i)
        s += (i ? "," : "") + Display::JsonString(v.ElementName(static_cast<int>(i))) + ":" +
             std::to_string(vals[i]);
    return s + "}";
}

// After a time-out or a refused reply the line may still carry the answer to
// this request or to an earlier one: nothing is sent until it has been quiet
// for the resynchronisation time, so that a late answer is discarded here and
// never taken for the answer to the next request.
bool Host::Resync(int timeoutMs, std::string* fatal)
{
    const int quietMs = ResyncMs(opts_, timeoutMs);
    const long long maxMs =
        opts_.linkTimeout > 0 ? static_cast<long long>(opts_.linkTimeout * 1000.0) + quietMs : 1LL << 50;
    long long dropped = 0;
    std::string err;
    const auto from = Clock::now();
    const fxserial::Io io = line_.WaitQuiet(quietMs, maxMs, stop_, &dropped, &err);
    ++resyncs_;
    lateBytes_ += dropped;
    if (opts_.trace)
        std::fprintf(stderr, "fxhost: resync: %lld late byte(s) discarded, %.1f ms\n", dropped,
                     1000.0 * Seconds(Clock::now() - from));
    if (io == fxserial::Io::Hangup && opts_.reconnect) {
        *fatal = err;
        Reconnect(fatal);
        fatal->clear();
        return true;
    }
    if (io == fxserial::Io::Hangup || io == fxserial::Io::Error) {
        *fatal = err;
        return false;
    }
    if (io == fxserial::Io::Timeout && !stop_) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%d ms in %g s", quietMs, static_cast<double>(maxMs) / 1000.0);
        *fatal = line_.Path() + ": the line was never quiet for " + buf + ": bytes keep coming";
        return false;
    }
    return true;
}

// The line hung up (*why says how): open it again, waiting 0.2 s before the
// first try and twice as long after each failed one, up to 5 s, until it
// opens, the run stops or --duration ends.
void Host::Reconnect(std::string* why)
{
    Note(opts_.port + ": connection lost (" + *why + "); reconnecting");
    line_.Close();
    auto delay = std::chrono::milliseconds(200);
    for (int attempt = 1; !stop_; ++attempt) {
        const auto until = std::min(Clock::now() + delay, DurationEnd());
        while (!stop_ && Clock::now() < until)
            WaitReadable({stopFd_}, until);
        if (stop_ || Clock::now() >= DurationEnd())
            return;
        std::string err;
        if (line_.Open(opts_.port, opts_.line, &err)) {
            ++reconnects_;
            lastGood_ = Clock::now();
            Note("reconnected to " + opts_.port + " at attempt " + std::to_string(attempt));
            return;
        }
        if (opts_.verbose)
            std::fprintf(stderr, "fxhost: reconnect attempt %d: %s\n", attempt, err.c_str());
        delay = std::min(2 * delay, std::chrono::milliseconds(5000));
    }
}

// A good data reply: the elements of its block are as of now.
void Host::MarkRead(const RW_VAR& block)
{
    const UnitRange b = UnitsOfBlock(block.regType, block.regAddr, block.regCount);
    if (!b.Valid())
        return;
    const auto now = Clock::now();
    for (size_t vi = 0; vi < varUnits_.size(); ++vi) {
        const UnitRange& u = varUnits_[vi];
        if (!u.Overlaps(b))
            continue;
        for (long long k = std::max(u.lo, b.lo); k < std::min(u.hi, b.hi); ++k)
            readAt_[vi][static_cast<size_t>(k - u.lo)] = now;
    }
}

// One request: ask the driver, send, collect, hand back. False ends the run
// with *fatal set.
bool Host::Exchange(std::string* fatal)
{
    Protocol* p = api_.ComCommunication();
    if (!p) {
        // Null once may be an entry given up inside the call: ask again at
        // once. Null twice is nothing due: wait for a write or a get to be
        // queued, a stop, or the end of --duration. With poll blocks planned
        // something is always due, so that wait is bounded by a turnaround.
        if (++idleCalls_ > 1) {
            auto until = DurationEnd();
            if (pollBlocks_ > 0)
                until = std::min(until, Clock::now() + std::chrono::milliseconds(std::max(opts_.turnaroundMs, 1)));
            WaitReadable({stopFd_, workFd_}, until);
            Consume(workFd_);
        }
        lastGood_ = Clock::now();  // nothing asked, nothing missed
        return true;
    }
    idleCalls_ = 0;
    const auto began = Clock::now();
    // The record stays the driver's; keep what is needed past DataCom.
    const int sendLen = std::max(0, std::min(p->sendLen, p->sendData.size()));
    const QByteArray frame = p->sendData.left(sendLen);
    const int recvLen = std::max(0, std::min(p->recvLen, kMaxReplyLen));
    const RW_VAR var = p->var;

    const int timeout = ReplyTimeoutMs(sendLen, recvLen);
    QByteArray reply;
    bool lost = false;
    if (!Transfer(frame, recvLen, ReplyDeadline(began, sendLen, recvLen), &reply, &lost, fatal)) {
        if (!lost || !opts_.reconnect)
            return false;
        // The driver hears of the request as unanswered and repeats it on
        // the new connection, which holds nothing stale to resynchronise.
        Reconnect(fatal);
        fatal->clear();
        reply.clear();
    }
    if (opts_.trace) {
        const double ms = 1000.0 * Seconds(Clock::now() - began);
        std::fprintf(stderr, "fxhost: %s\nfxhost: %s (%.1f ms)\n", DescribeRequest(frame, var.regType).c_str(),
                     DescribeReply(reply, recvLen, var.regType).c_str(), ms);
    }

    const int32_t rc = api_.DataCom(&reply);
    ++frames_;
    bytesSent_ += frame.size();
    bytesReceived_ += reply.size();
    Tally(var, rc);
    const bool ok = rc == 1 || lost || Resync(timeout, fatal);

    Traffic& t = IsPollEntry(var) ? cyclePoll_ : (IsWriteEntry(var) ? cycleWrites_ : cycleGets_);
    ++t.frames;
    t.bytes += frame.size() + reply.size();
    t.ms += 1000.0 * Seconds(Clock::now() - began);
    return ok;
}

// Sends the frame and collects the reply: what came by the time-out, up to a
// first byte NAK. False when the line failed.
bool Host::Transfer(const QByteArray& frame, int recvLen, Clock::time_point deadline, QByteArray* reply,
                    bool* lost, std::string* fatal)
{
    // Nothing should be there: the line was quiet after the last failure and
    // a good reply is read to its last byte.
    lateBytes_ += line_.Drain();
    std::string err;
    fxserial::Io io = line_.Send(frame.constData(), frame.size(), std::max(MsUntil(deadline), 1000), &err);
    if (io == fxserial::Io::Ok) {
        io = line_.Receive(reply, recvLen, MsUntil(deadline), fx::NAK, &err);
        if (io == fxserial::Io::Ok || io == fxserial::Io::Timeout)
            return true;
    }
    *lost = io == fxserial::Io::Hangup;
    *fatal = err.empty() ? line_.Path() + ": the request could not be sent in time" : err;
    return false;
}

// What DataCom's result means for the counts, the cycle and the write in
// flight.
void Host::Tally(const RW_VAR& var, int32_t rc)
{
    const bool pollEntry = IsPollEntry(var);
    if (rc == 1) {
        lastGood_ = Clock::now();
        if (pollEntry)
            ++goodPollReplies_;
        if (var.accessKind == 0)
            MarkRead(var);
    } else {
        ++failed_;
        ++codes_[rc];
        if (pollEntry)
            ++cycleFailed_;
        if (opts_.trace)
            std::fprintf(stderr, "fxhost: DataCom returned %d (%s)\n", rc,
                         rc == 0 ? "bad reply, the request is repeated" : "given up after the retries");
    }
    // A poll block is one entry served in turn: it has had its turn when its
    // last frame was answered well or when it was given up.
    if (pollEntry && ((rc == 1 && g_comInfo.batchDone >= g_comInfo.batchTotal) || (rc != 1 && rc != 0))) {
        ++pollTurns_;
        if (rc != 1)
            ++cycleFailedBlocks_;
        NoteBlockState(var, rc);
    }
    if (rc != 1 && rc != 0 && IsWriteEntry(var) && var.ownerKind == kWriteOwnerKind && var.ownerId == kWriteOwnerId) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (writeInFlight_) {
            ++writeGivenUp_;
            writeLastCode_ = rc;
        }
    }
}

// A poll block given up is told once, when it starts failing, and again when
// it is answered after that; the cycles show it failing in between.
void Host::NoteBlockState(const RW_VAR& var, int32_t rc)
{
    const auto key = std::make_pair(var.regType.toStdString(), var.regAddr);
    const bool failing = failingBlocks_.count(key) > 0;
    if ((rc != 1) == failing)
        return;
    const std::string block = var.regType.toStdString() + " " + std::to_string(var.regAddr) + " (" +
                              std::to_string(var.regCount) + " units)";
    if (rc != 1) {
        failingBlocks_.insert(key);
        display_.Event("poll block " + block + " given up: code " + std::to_string(rc) + ", " + CodeMeaning(rc),
                       "\"event\":\"block\",\"block\":" + Display::JsonString(block) +
                           ",\"status\":\"given up\",\"code\":" + std::to_string(rc) +
                           ",\"text\":" + Display::JsonString(CodeMeaning(rc)));
    } else {
        failingBlocks_.erase(key);
        display_.Event("poll block " + block + " answered again",
                       "\"event\":\"block\",\"block\":" + Display::JsonString(block) + ",\"status\":\"answered\"");
    }
}

void Host::GetFailed(const Variable& v, const std::string& why)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++getsFailed_;
    }
    display_.Event("get " + v.Label() + ": failed: " + why,
                   "\"event\":\"get\",\"var\":" + Display::JsonString(v.Label()) +
                       ",\"result\":0,\"status\":\"not queued\",\"why\":" + Display::JsonString(why));
}

void Host::ReportFinishedGets()
{
    std::vector<std::pair<int, PendingGet>> done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = gets_.begin(); it != gets_.end();) {
            if (it->second.result != 0) {
                if (it->second.result == 1)
                    ++getsDone_;
                else
                    ++getsFailed_;
                done.emplace_back(it->first, it->second);
                it = gets_.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (!done.empty())
        cv_.notify_all();
    for (const auto& d : done) {
        const Variable& v = d.second.var;
        const std::string head = "\"event\":\"get\",\"var\":" + Display::JsonString(v.Label());
        if (d.second.result == 1) {
            QByteArray bytes;
            api_.GetRegisterData(v.type, v.elem, opts_.station, &bytes, v.RegCount());
            const std::vector<int64_t> vals = DecodeValues(v, bytes);
            display_.Event("get " + v.Label() + " = " + JoinValues(v, vals),
                           head + ",\"result\":1,\"status\":\"done\",\"values\":" + ValuesJson(v, vals));
        } else {
            display_.Event("get " + v.Label() + ": given up by the driver (callback result " +
                               std::to_string(d.second.result) + ")",
                           head + ",\"result\":" + std::to_string(d.second.result) + ",\"status\":\"given up\"");
        }
    }
}

void Host::ReportUnfinishedGets()
{
    std::vector<Variable> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& g : gets_)
            left.push_back(g.second.var);
    }
    for (const Variable& v : left)
        display_.Event("get " + v.Label() + ": unfinished when the run ended",
                       "\"event\":\"get\",\"var\":" + Display::JsonString(v.Label()) +
                           ",\"result\":0,\"status\":\"unfinished\"");
}

void Host::EndCycle()
{
    ++cycles_;
    const auto now = Clock::now();
    CycleReport r;
    r.cycle = cycles_;
    r.poll = cyclePoll_;
    r.wallMs = 1000.0 * Seconds(now - cycleStart_);
    r.failed = cycleFailed_;
    r.blocks = pollBlocks_;
    r.failedBlocks = cycleFailedBlocks_;
    r.writes = cycleWrites_;
    r.gets = cycleGets_;
    r.failedTotal = failed_;
    r.codes = codes_;
    r.values = Snapshot();
    for (const auto& times : readAt_) {
        // A variable is as old as its element read longest ago.
        auto oldest = Clock::time_point::max();
        for (const auto& t : times)
            oldest = std::min(oldest, t);
        r.agesMs.push_back(times.empty() || oldest == Clock::time_point() ? -1.0 : 1000.0 * Seconds(now - oldest));
    }
    display_.Cycle(r);
    pollMsTotal_ += cyclePoll_.ms;
    cyclePoll_ = cycleWrites_ = cycleGets_ = Traffic();
    cycleFailed_ = 0;
    cycleFailedBlocks_ = 0;
    if (opts_.intervalMs > 0) {
        const auto until = std::min(cycleStart_ + std::chrono::milliseconds(opts_.intervalMs), DurationEnd());
        while (!stop_ && Clock::now() < until)
            WaitReadable({stopFd_}, until);
        lastGood_ = std::max(lastGood_, Clock::now());
    }
    cycleStart_ = Clock::now();
}

void Host::StartGet(const Variable& v)
{
    const int pieces = OnceReadPieces(v, opts_.maxUnits);
    int id = 0;
    int waiting = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting = onceOutstanding_;
        // The driver adds all pieces of a read or none, and says which only
        // through a count that other pieces leave and enter meanwhile: a get
        // that cannot fit is refused here, and its callback never awaited.
        if (pieces <= kListLimit - waiting) {
            id = nextGetId_++;
            gets_[id].var = v;
            gets_[id].pieces = pieces;
            onceOutstanding_ += pieces;
        }
    }
    if (id == 0) {
        GetFailed(v, "not queued: it needs " + std::to_string(pieces) + " once-read request(s) of at most " +
                         std::to_string(opts_.maxUnits) + " units, the driver's list holds " +
                         std::to_string(kListLimit) + " and " + std::to_string(waiting) + " are waiting");
        return;
    }
    // One call: the driver queues all pieces under one hold of its list
    // mutex, so the callback comes once, after the last.
    RW_VAR rw;
    rw.ownerKind = kGetOwnerKind;
    rw.ownerId = id;
    rw.accessKind = 0;
    rw.regType = v.type;
    rw.auxText = QString::fromStdString(v.text);
    rw.regAddr = v.elem;
    rw.regCount = v.RegCount();
    rw.stationNo = opts_.station;
    if (api_.AddListOnceReadVar(&rw) > 0) {
        WorkQueued();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = gets_.find(id);
        if (it == gets_.end() || it->second.result != 0)
            return;  // answered already
        onceOutstanding_ -= it->second.pieces;
        gets_.erase(it);
    }
    cv_.notify_all();
    GetFailed(v, "not queued: AddListOnceReadVar returned 0");
}

// The pieces of a write, each one write entry of the driver: a bit each for
// bit types, at most maxUnits words, whole counters within maxUnits words.
// One entry per SetRegisterData call gives one callback per piece: with
// several, the driver's callback can come for the first before the next is
// queued.
std::vector<Host::WritePiece> Host::SplitWrite(const WriteRequest& w) const
{
    std::vector<WritePiece> pieces;
    const Variable& v = w.var;
    const int per = v.IsBit() ? 1
                    : v.kind == ElemKind::Word32 ? fx::CountersPerFrame(opts_.maxUnits)
                                                 : fx::WordsPerFrame(opts_.maxUnits);
    for (int first = 0; first < v.count; first += per) {
        const int n = std::min(per, v.count - first);
        WritePiece p;
        p.elem = v.elem + first;
        p.regCount = v.kind == ElemKind::Word32 ? 2 * n : n;
        p.bytes = w.bytes.mid(first * v.BytesPerElement(), n * v.BytesPerElement());
        pieces.push_back(p);
    }
    return pieces;
}

void Host::WriterLoop()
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
        if (stop_)
            return;
    }
}

// Waits for the next write and makes it the one in flight; false on stop.
bool Host::NextWrite(WriteRequest* w)
{
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return stop_ || !writeQueue_.empty(); });
    if (stop_)
        return false;
    *w = writeQueue_.front();
    writeQueue_.pop_front();
    writeInFlight_ = true;
    writeGivenUp_ = 0;
    writeLastCode_ = 0;
    return true;
}

// The pieces one after another, each awaited, until one is not queued or
// the run stops.
Host::WriteOutcome Host::SendPieces(const WriteRequest& w)
{
    const std::vector<WritePiece> pieces = SplitWrite(w);
    WriteOutcome o;
    o.pieces = static_cast<int>(pieces.size());
    for (const WritePiece& piece : pieces) {
        if (stop_)
            break;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            writeResult_ = 0;
        }
        // Never with mutex_ held: SetRegisterData takes the driver's list
        // mutex, under which the callback takes mutex_.
        QByteArray bytes = piece.bytes;
        const int32_t r = api_.SetRegisterData(w.var.type, piece.elem, opts_.station, &bytes, piece.regCount);
        WorkQueued();
        if (opts_.runMode != kRunModeOnline) {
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
        if (result != 1)
            ++o.failedPieces;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    writeInFlight_ = false;
    o.givenUp = writeGivenUp_;
    o.code = writeLastCode_;
    return o;
}

// The callback result for the piece in flight; 0 when the run stopped first.
int Host::AwaitWriteResult()
{
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return stop_ || writeResult_ != 0; });
    return writeResult_;
}

Host::WriteStatus Host::StatusOf(const WriteOutcome& o) const
{
    const bool all = o.answered == o.pieces;
    if (opts_.runMode != kRunModeOnline && all)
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

void Host::ReportWrite(const WriteRequest& w, const WriteOutcome& o)
{
    const WriteStatus status = StatusOf(o);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        switch (status) {
        case WriteStatus::Local: ++writesLocal_; break;
        case WriteStatus::Done: ++writesDone_; break;
        case WriteStatus::NotQueued:
        case WriteStatus::GivenUp: ++writesFailed_; break;
        case WriteStatus::Unfinished: ++writesUnfinished_; break;
        }
    }
    const std::string what = "write " + w.Describe();
    const std::string jsonHead = "\"event\":\"write\",\"write\":" + Display::JsonString(w.Describe()) +
                                 ",\"values\":" + ValuesJson(w.var, w.values);
    const std::string ofPieces = o.pieces > 1 ? std::to_string(o.pieces) : std::string();
    switch (status) {
    case WriteStatus::Local:
        display_.Event(what + ": written to the local image only (run mode " + std::to_string(opts_.runMode) + ")",
                       jsonHead + ",\"result\":0,\"status\":\"local\"");
        break;
    case WriteStatus::NotQueued: {
        std::string why = "not queued by the driver (SetRegisterData returned " + std::to_string(o.refusedWith);
        if (!ofPieces.empty())
            why += " for piece " + std::to_string(o.refusedPiece) + " of " + ofPieces;
        why += "; the write list may be full)";
        display_.Event(what + ": failed: " + why, jsonHead + ",\"result\":0,\"status\":\"not queued\"");
        break;
    }
    case WriteStatus::Done:
        display_.Event(what + ": done", jsonHead + ",\"result\":1,\"status\":\"done\"");
        break;
    case WriteStatus::GivenUp: {
        std::string why = "given up by the driver (callback result " + std::to_string(o.failedPieces ? 2 : o.lastResult);
        if (!ofPieces.empty())
            why += ", " + std::to_string(o.failedPieces) + " of " + ofPieces + " pieces";
        if (o.code)
            why += ", code " + std::to_string(o.code);
        why += ")";
        display_.Event(what + ": " + why,
                       jsonHead + ",\"result\":2,\"code\":" + std::to_string(o.code) + ",\"status\":\"given up\"");
        break;
    }
    case WriteStatus::Unfinished:
        display_.Event(what + ": unfinished when the run ended", jsonHead + ",\"result\":0,\"status\":\"unfinished\"");
        break;
    }
}

void Host::HandleCommand(const std::string& raw)
{
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#')
        return;
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::string rest;
    std::getline(in, rest);
    rest = Trim(rest);
    if (cmd == "quit" || cmd == "exit" || cmd == "q")
        CommandQuit();
    else if (cmd == "help" || cmd == "?")
        Note("commands: set VAR VALUE[,VALUE...] | get VAR | quit");
    else if (cmd == "set")
        CommandSet(rest);
    else if (cmd == "get")
        CommandGet(rest);
    else
        Note("unknown command \"" + cmd + "\" (set, get, quit)");
}

// Commands act in the order typed: a read or quit waits for the writes
// before it.
void Host::WaitForWrites()
{
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return stop_ || writesOutstanding_.load() == 0; });
}

void Host::CommandQuit()
{
    WaitForWrites();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return stop_ || gets_.empty(); });
    }
    RequestStop("quit");
}

// "set VAR VALUE[,VALUE...]" or "set VAR=VALUE[,VALUE...]".
void Host::CommandSet(const std::string& rest)
{
    std::string var, value;
    const size_t eq = rest.find('=');
    if (eq != std::string::npos) {
        var = rest.substr(0, eq);
        value = rest.substr(eq + 1);
    } else {
        std::istringstream ws(rest);
        ws >> var;
        std::getline(ws, value);
    }
    WriteRequest w;
    std::string error;
    if (Trim(var).empty() || Trim(value).empty())
        Note("set: usage: set VAR VALUE, e.g. set D100 1234");
    else if (!ParseWrite(api_, var, value, &w, &error))
        Note("set: " + error);
    else if (!w.var.Writable() && opts_.runMode == kRunModeOnline)
        Note("set: " + w.var.Label() + ": inputs cannot be written to the controller");
    else
        QueueWrite(w);
}

void Host::CommandGet(const std::string& rest)
{
    Variable v;
    std::string error;
    if (rest.empty()) {
        Note("get: usage: get VAR, e.g. get M5");
    } else if (!ParseVariable(api_, rest, 0, &v, &error)) {
        Note("get: " + error);
    } else {
        WaitForWrites();
        StartGet(v);
    }
}

void Host::StdinLoop()
{
    const bool tty = isatty(STDIN_FILENO);
    std::string buf;
    bool dropping = false;  // the rest of a line that was too long
    while (!stop_) {
        pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (p[0].revents & POLLNVAL))
            return;
        if (p[0].revents == 0)
            continue;
        char chunk[512];
        ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            if (!buf.empty() && !dropping)
                HandleCommand(buf);
            if (tty)
                RequestStop("end of input");
            return;
        }
        // Only the new bytes are searched for the end of a line.
        for (const char* c = chunk; c < chunk + n;) {
            const char* nl = static_cast<const char*>(std::memchr(c, '\n', static_cast<size_t>(chunk + n - c)));
            const char* end = nl ? nl : chunk + n;
            if (!dropping) {
                buf.append(c, static_cast<size_t>(end - c));
                if (buf.size() > kMaxCommandLine) {
                    Note("input line longer than " + std::to_string(kMaxCommandLine) +
                         " bytes: dropped up to its end");
                    buf.clear();
                    dropping = true;
                }
            }
            if (!nl)
                break;
            if (tty)
                display_.InputEchoed();
            if (!dropping)
                HandleCommand(buf);
            buf.clear();
            dropping = false;
            c = nl + 1;
        }
    }
}

int Host::Run()
{
    RegisterWithDriver();
    PlanPolls();
    start_ = cycleStart_ = lastGood_ = Clock::now();
    writer_ = std::thread(&Host::WriterLoop, this);
    if (opts_.readStdin)
        reader_ = std::thread(&Host::StdinLoop, this);

    std::string fatal;
    std::string reason = CommunicationLoop(&fatal);
    // Cycles of blocks that all failed are cycles all the same, but a run
    // that never had one poll block answered did not read the controller.
    if (fatal.empty() && reason == "cycles reached" && pollBlocks_ > 0 && goodPollReplies_ == 0)
        fatal = line_.Path() + ": no poll block was answered in " + std::to_string(cycles_) + " cycle(s)";
    if (!fatal.empty())
        reason = "failed: " + fatal;

    JoinThreads();
    ReportFinishedGets();
    ReportUnfinishedGets();
    const Summary s = MakeSummary(reason);
    display_.Finish(s);
    if (!fatal.empty()) {
        std::fprintf(stderr, "fxhost: %s\n", fatal.c_str());
        return kExitRuntime;
    }
    return s.writesFailed > 0 ? kExitWriteFailed : kExitOk;
}

void Host::RegisterWithDriver()
{
    RegisterComInfo(opts_, api_, &g_comInfo);
    g_comInfo.callbackArg = kCallbackArg;
    api_.RegistCallBackFuncIntf(&Host::CallbackEntry, 0);
}

void RegisterComInfo(const Options& opts, const DriverApi& api, ComInfo* info)
{
    *info = ComInfo();
    info->maxUnits = opts.maxUnits;
    info->defaultStation = opts.station;
    info->retryLimit = opts.retries;
    info->useVarStation = 0;
    info->runMode = opts.runMode;
    info->hostTag1 = 0;
    info->hostTag2 = 0;
    info->callbackArg = kCallbackArg;
    api.SetComInfo(info);
}

// The poll list, the forecast of its cycle, and per variable the units whose
// reads are timed. Runs before the writer starts, so that only poll blocks
// are due in the dry run; the first real cycle replaces the zeros it leaves
// in the driver's image.
void Host::PlanPolls()
{
    keyboards_ = PollRecords(vars_);
    const PlanInfo plan = PlanScreen(opts_, api_, keyboards_);
    pollBlocks_ = plan.blocks;
    CycleFrames cycle;
    std::string why;
    if (pollBlocks_ > 0 && DryRunCycle(api_, g_comInfo, pollBlocks_, &cycle, &why))
        forecastMs_ = ForecastCycle(cycle, CharTimeNs(opts_.line), ControllerModel::Of(opts_)).meanMs;
    else if (opts_.verbose && pollBlocks_ > 0)
        std::fprintf(stderr, "fxhost: no cycle forecast: %s\n", why.c_str());
    for (const Variable& v : vars_) {
        varUnits_.push_back(UnitsOf(v));
        readAt_.emplace_back(static_cast<size_t>(varUnits_.back().hi - varUnits_.back().lo));
    }
    if (opts_.verbose) {
        std::fprintf(stderr, "fxhost: %zu variable(s) planned as %s, requests of at most %d units\n", vars_.size(),
                     plan.Text().c_str(), opts_.maxUnits);
        if (forecastMs_ >= 0)
            std::fprintf(stderr, "fxhost: forecast cycle %.1f ms: %zu frame(s), %lld characters at %s\n",
                         forecastMs_, cycle.frames.size(), cycle.Characters(), opts_.line.Text().c_str());
    }
}

Clock::time_point Host::DurationEnd() const
{
    if (opts_.duration <= 0)
        return Clock::time_point::max();
    return start_ + std::chrono::microseconds(static_cast<long long>(opts_.duration * 1e6));
}

// Exchanges until a bound or a stop (the reason returned) or a failure
// (*fatal set, nothing returned).
std::string Host::CommunicationLoop(std::string* fatal)
{
    std::string reason;
    while (!StopDue(&reason)) {
        if (!Exchange(fatal))
            return std::string();
        // A cycle is every poll block tried once, whether it was answered or
        // given up and passed over: on a noisy line cycles go on, and show
        // what failed. The driver's cycleDone, which needs a cycle without a
        // failure, is not used.
        if (pollBlocks_ > 0 && pollTurns_ >= pollBlocks_) {
            pollTurns_ -= pollBlocks_;
            EndCycle();
        }
        ReportFinishedGets();
        if (LinkTimedOut(fatal))
            return std::string();
    }
    return reason;
}

bool Host::StopDue(std::string* reason)
{
    if (stop_) {
        *reason = stopReason_.load() ? stopReason_.load() : "stopped";
        return true;
    }
    if (opts_.duration > 0 && Seconds(Clock::now() - start_) >= opts_.duration) {
        *reason = "duration reached";
        return true;
    }
    const long long settled = writesSettled_.load();
    if (settled != settledSeen_) {
        settledSeen_ = settled;
        settleCycle_ = cycles_;
    }
    // Bounded by cycles: every write finished and a whole cycle read after
    // it, so the last values shown include the writes.
    if (opts_.cycles > 0 && cycles_ >= opts_.cycles && writesOutstanding_.load() == 0 && cycles_ > settleCycle_ + 1) {
        *reason = "cycles reached";
        return true;
    }
    return false;
}

bool Host::LinkTimedOut(std::string* fatal) const
{
    if (opts_.linkTimeout <= 0 || Seconds(Clock::now() - lastGood_) <= opts_.linkTimeout)
        return false;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", opts_.linkTimeout);
    *fatal = line_.Path() + ": no good reply from the controller for " + seconds + " s";
    return true;
}

void Host::JoinThreads()
{
    RequestStop("stopped");
    // Under the mutex, so that no waiter can have checked stop_ and not yet
    // be waiting.
    { std::lock_guard<std::mutex> lock(mutex_); }
    cv_.notify_all();
    if (writer_.joinable())
        writer_.join();
    if (reader_.joinable())
        reader_.join();
}

Summary Host::MakeSummary(const std::string& reason)
{
    Summary s;
    s.cycles = cycles_;
    s.seconds = Seconds(Clock::now() - start_);
    s.frames = frames_;
    s.bytesSent = bytesSent_;
    s.bytesReceived = bytesReceived_;
    s.failed = failed_;
    s.codes = codes_;
    s.lateBytes = lateBytes_;
    s.resyncs = resyncs_;
    s.reason = reason;
    s.measuredCycleMs = cycles_ > 0 ? pollMsTotal_ / static_cast<double>(cycles_) : -1;
    s.forecastCycleMs = forecastMs_;
    s.reconnects = reconnects_;
    std::lock_guard<std::mutex> lock(mutex_);
    s.getsDone = getsDone_;
    s.getsFailed = getsFailed_;
    s.getsUnfinished = static_cast<int>(gets_.size());
    s.writesDone = writesDone_;
    s.writesFailed = writesFailed_;
    s.writesLocal = writesLocal_;
    s.writesUnfinished = writesUnfinished_ + static_cast<int>(writeQueue_.size());
    if (strayCallbacks_ && opts_.verbose)
        std::fprintf(stderr, "fxhost: %d callback(s) for no request of ours\n", strayCallbacks_);
    return s;
}

}  // namespace fxhost

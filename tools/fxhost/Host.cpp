#include "Host.h"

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
// The reader waits for input in slices this long, so that it sees a stop.
constexpr int kStdinSliceMs = 200;
// A reply length the driver asks for is taken up to this, far beyond the
// longest frame.
constexpr int kMaxReplyLen = 4096;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// An entry of fxhost's poll list, as ReCreatReadVarList builds them.
bool IsPollEntry(const RW_VAR& var) { return var.accessKind == 0 && var.ownerKind == 0 && var.ownerId == -1; }
// An entry that writes to the controller (any access kind but a read).
bool IsWriteEntry(const RW_VAR& var) { return var.accessKind != 0; }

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
    g_host = this;
}

Host::~Host()
{
    stop_ = true;
    cv_.notify_all();
    if (writer_.joinable())
        writer_.join();
    if (reader_.joinable())
        reader_.join();
    g_host = nullptr;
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
    // No cv_ notify here: this may run in a signal handler. The writer polls.
}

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
    // Both directions at the line's speed, then the controller's turnaround.
    const double bits = static_cast<double>(sendLen + recvLen) * opts_.line.BitsPerChar();
    return static_cast<int>(std::ceil(bits * 1000.0 / opts_.line.baud)) + opts_.turnaroundMs;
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
        lastGood_ = Clock::now();  // nothing asked, nothing missed
        SleepMs(3);
        return true;
    }
    const auto began = Clock::now();
    // The record stays the driver's; keep what is needed past DataCom.
    const int sendLen = std::max(0, std::min(p->sendLen, p->sendData.size()));
    const QByteArray frame = p->sendData.left(sendLen);
    const int recvLen = std::max(0, std::min(p->recvLen, kMaxReplyLen));
    const RW_VAR var = p->var;

    const int timeout = ReplyTimeoutMs(sendLen, recvLen);
    QByteArray reply;
    if (!Transfer(frame, recvLen, timeout, &reply, fatal))
        return false;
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
    const bool ok = rc == 1 || Resync(timeout, fatal);

    Traffic& t = IsPollEntry(var) ? cyclePoll_ : (IsWriteEntry(var) ? cycleWrites_ : cycleGets_);
    ++t.frames;
    t.bytes += frame.size() + reply.size();
    t.ms += 1000.0 * Seconds(Clock::now() - began);
    return ok;
}

// Sends the frame and collects the reply: what came by the time-out, up to a
// first byte NAK. False when the line failed.
bool Host::Transfer(const QByteArray& frame, int recvLen, int timeoutMs, QByteArray* reply, std::string* fatal)
{
    // Nothing should be there: the line was quiet after the last failure and
    // a good reply is read to its last byte.
    lateBytes_ += line_.Drain();
    std::string err;
    fxserial::Io io = line_.Send(frame.constData(), frame.size(), std::max(timeoutMs, 1000), &err);
    if (io != fxserial::Io::Ok) {
        *fatal = err;
        return false;
    }
    io = line_.Receive(reply, recvLen, timeoutMs, fx::NAK, &err);
    if (io == fxserial::Io::Hangup || io == fxserial::Io::Error) {
        *fatal = err;
        return false;
    }
    return true;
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
    }
    if (rc != 1 && rc != 0 && IsWriteEntry(var) && var.ownerKind == kWriteOwnerKind && var.ownerId == kWriteOwnerId) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (writeInFlight_) {
            ++writeGivenUp_;
            writeLastCode_ = rc;
        }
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
    cyclePoll_ = cycleWrites_ = cycleGets_ = Traffic();
    cycleFailed_ = 0;
    cycleFailedBlocks_ = 0;
    if (opts_.intervalMs > 0) {
        const auto until = cycleStart_ + std::chrono::milliseconds(opts_.intervalMs);
        while (!stop_ && Clock::now() < until)
            SleepMs(5);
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
    if (api_.AddListOnceReadVar(&rw) > 0)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = gets_.find(id);
        if (it == gets_.end() || it->second.result != 0)
            return;  // answered already
        onceOutstanding_ -= it->second.pieces;
        gets_.erase(it);
    }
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
        --writesOutstanding_;
        ++writesSettled_;
        if (stop_)
            return;
    }
}

// Waits for the next write and makes it the one in flight; false on stop.
bool Host::NextWrite(WriteRequest* w)
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_ && writeQueue_.empty())
        cv_.wait_for(lock, std::chrono::milliseconds(100));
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
    while (!stop_ && writeResult_ == 0)
        cv_.wait_for(lock, std::chrono::milliseconds(100));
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
    while (!stop_ && writesOutstanding_.load() > 0)
        SleepMs(10);
}

void Host::CommandQuit()
{
    WaitForWrites();
    while (!stop_) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (gets_.empty())
                break;
        }
        SleepMs(10);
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
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int r = ::poll(&p, 1, kStdinSliceMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (p.revents & POLLNVAL))
            return;
        if (r == 0)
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
    ComInfo& info = g_comInfo;
    info = ComInfo();
    info.maxUnits = opts_.maxUnits;
    info.defaultStation = opts_.station;
    info.retryLimit = opts_.retries;
    info.useVarStation = 0;
    info.runMode = opts_.runMode;
    info.hostTag1 = 0;
    info.hostTag2 = 0;
    info.callbackArg = kCallbackArg;
    api_.SetComInfo(&info);
    api_.RegistCallBackFuncIntf(&Host::CallbackEntry, 0);
}

// The poll list, and per variable the units whose reads are timed.
void Host::PlanPolls()
{
    for (const Variable& v : vars_) {
        // Counters one record each: the planner merges neighbours and asks
        // exactly the counters covered.
        const int records = v.kind == ElemKind::Word32 ? v.count : 1;
        for (int i = 0; i < records; ++i) {
            Keyboard k;
            k.name = QString::fromStdString(v.text);
            k.auxText = k.name;
            k.regType = v.type;
            k.regAddr = v.kind == ElemKind::Word32 ? v.elem + i : v.elem;
            k.regCount = v.kind == ElemKind::Word32 ? 2 : v.count;
            keyboards_.append(k);
        }
    }
    const int blocks = api_.ReCreatReadVarList(keyboards_);
    pollBlocks_ = std::max(0, blocks);
    for (const Variable& v : vars_) {
        varUnits_.push_back(UnitsOf(v));
        readAt_.emplace_back(static_cast<size_t>(varUnits_.back().hi - varUnits_.back().lo));
    }
    if (opts_.verbose)
        std::fprintf(stderr, "fxhost: %zu variable(s) planned as %d poll request(s) of at most %d units\n",
                     vars_.size(), blocks, opts_.maxUnits);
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

#include "Host.h"

#include "FrameTrace.h"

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
constexpr int32_t kCallbackArg = 0x4658;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string Trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return std::string();
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

}  // namespace

Host::Host(const Options& opts, const DriverApi& api, const std::vector<Variable>& vars, SerialPort& port,
           Display& display)
    : opts_(opts), api_(api), vars_(vars), port_(port), display_(display)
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
        if (it != gets_.end()) {
            it->second.result = result;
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
    // The record stays the driver's; keep what is needed past DataCom.
    const int sendLen = std::max(0, std::min(p->sendLen, p->sendData.size()));
    const QByteArray frame = p->sendData.left(sendLen);
    const int recvLen = std::max(0, std::min(p->recvLen, 4096));
    const RW_VAR var = p->var;

    // A late answer to an earlier request must not pass for this one's: after
    // a time-out let the line go quiet first.
    if (lastTimedOut_) {
        const int quiet = std::clamp(opts_.turnaroundMs / 2, 5, 50);
        port_.DrainUntilQuiet(quiet, 4 * quiet);
    } else {
        port_.DiscardInput();
    }
    const int timeout = ReplyTimeoutMs(sendLen, recvLen);
    std::string err;
    SerialPort::Io io = port_.Send(frame.constData(), frame.size(), std::max(timeout, 1000), &err);
    if (io != SerialPort::Io::Ok) {
        *fatal = err;
        return false;
    }
    QByteArray reply;
    const auto sent = Clock::now();
    io = port_.Receive(&reply, recvLen, timeout, true, &err);
    if (io == SerialPort::Io::Hangup || io == SerialPort::Io::Error) {
        *fatal = err;
        return false;
    }
    lastTimedOut_ = io == SerialPort::Io::Timeout;
    if (opts_.trace) {
        const double ms = 1000.0 * Seconds(Clock::now() - sent);
        std::fprintf(stderr, "fxhost: %s\nfxhost: %s (%.1f ms)\n", DescribeRequest(frame, var.regType).c_str(),
                     DescribeReply(reply, recvLen, var.regType).c_str(), ms);
    }

    const int32_t rc = api_.DataCom(&reply);

    ++frames_;
    ++cycleFrames_;
    bytesSent_ += frame.size();
    bytesReceived_ += reply.size();
    cycleBytes_ += frame.size() + reply.size();
    if (rc == 1) {
        lastGood_ = Clock::now();
    } else {
        ++failed_;
        ++cycleFailed_;
        ++codes_[rc];
        if (opts_.trace)
            std::fprintf(stderr, "fxhost: DataCom returned %d (%s)\n", rc,
                         rc == 0 ? "bad reply, the request is repeated" : "given up after the retries");
    }
    // Poll blocks are one frame each and served in turn: as many good ones
    // in a row as there are blocks have read every block once.
    const bool pollEntry = var.accessKind == 0 && var.ownerKind == 0 && var.ownerId == -1;
    if (rc != 1)
        goodPollRun_ = 0;
    else if (pollEntry && g_comInfo.batchDone >= g_comInfo.batchTotal)
        ++goodPollRun_;
    if (rc != 1 && rc != 0 && var.accessKind != 0 && var.ownerKind == kWriteOwnerKind &&
        var.ownerId == kWriteOwnerId) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (writeInFlight_) {
            ++writeGivenUp_;
            writeLastCode_ = rc;
        }
    }
    return true;
}

void Host::ReportFinishedGets()
{
    std::vector<std::pair<int, PendingGet>> done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = gets_.begin(); it != gets_.end();) {
            if (it->second.result != 0) {
                done.emplace_back(it->first, it->second);
                it = gets_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& d : done) {
        const Variable& v = d.second.var;
        if (d.second.result == 1) {
            QByteArray bytes;
            api_.GetRegisterData(v.type, v.elem, opts_.station, &bytes, v.RegCount());
            const std::vector<int64_t> vals = DecodeValues(v, bytes);
            display_.Event("get " + v.Label() + ": " + JoinValues(v, vals),
                           "\"event\":\"get\",\"var\":" + Display::JsonString(v.Label()) +
                               ",\"result\":1,\"values\":" + ValuesJson(v, vals));
        } else {
            display_.Event("get " + v.Label() + ": given up by the driver (callback result " +
                               std::to_string(d.second.result) + ")",
                           "\"event\":\"get\",\"var\":" + Display::JsonString(v.Label()) +
                               ",\"result\":" + std::to_string(d.second.result));
        }
    }
}

void Host::EndCycle()
{
    ++cycles_;
    const auto now = Clock::now();
    CycleReport r;
    r.cycle = cycles_;
    r.cycleMs = 1000.0 * Seconds(now - cycleStart_);
    r.frames = cycleFrames_;
    r.bytes = cycleBytes_;
    r.failed = cycleFailed_;
    r.failedTotal = failed_;
    r.codes = codes_;
    if (!vars_.empty()) {
        r.values = Snapshot();
        display_.Cycle(r);
    }
    cycleFrames_ = 0;
    cycleFailed_ = 0;
    cycleBytes_ = 0;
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
    int id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        id = nextGetId_++;
        gets_[id].var = v;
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
    const bool queued = api_.AddListOnceReadVar(&rw) > 0;
    if (!queued) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            gets_.erase(id);
        }
        Note("get " + v.Label() + ": the driver did not queue the read");
    }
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
    const int per = v.IsBit() ? 1 : (v.kind == ElemKind::Word32 ? std::max(1, opts_.maxUnits / 2) : opts_.maxUnits);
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
    while (true) {
        WriteRequest w;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!stop_ && writeQueue_.empty())
                cv_.wait_for(lock, std::chrono::milliseconds(100));
            if (stop_)
                return;
            w = writeQueue_.front();
            writeQueue_.pop_front();
            writeInFlight_ = true;
            writeGivenUp_ = 0;
            writeLastCode_ = 0;
        }
        const std::vector<WritePiece> pieces = SplitWrite(w);
        int answered = 0, failedPieces = 0, lastResult = 0, refusedWith = 1;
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
            if (opts_.runMode != 2) {
                ++answered;
                continue;
            }
            if (r <= 0) {
                refusedWith = r;
                break;
            }
            std::unique_lock<std::mutex> lock(mutex_);
            while (!stop_ && writeResult_ == 0)
                cv_.wait_for(lock, std::chrono::milliseconds(100));
            if (writeResult_ == 0)
                break;
            lastResult = writeResult_;
            ++answered;
            if (writeResult_ != 1)
                ++failedPieces;
        }
        int givenUp, code;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            writeInFlight_ = false;
            givenUp = writeGivenUp_;
            code = writeLastCode_;
        }
        const bool all = answered == static_cast<int>(pieces.size());
        const bool local = opts_.runMode != 2 && all;
        const bool refused = refusedWith <= 0;
        const bool done = !local && all && failedPieces == 0 && givenUp == 0;
        // A piece given up fails the write even when a later one succeeded.
        const bool failed = !local && !refused && (failedPieces > 0 || (all && givenUp > 0));

        const std::string what = "write " + w.Describe();
        const std::string jsonHead = "\"event\":\"write\",\"write\":" + Display::JsonString(w.Describe()) +
                                     ",\"values\":" + ValuesJson(w.var, w.values);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (local)
                ++writesLocal_;
            else if (done)
                ++writesDone_;
            else if (failed || refused)
                ++writesFailed_;
            else
                ++writesUnfinished_;
        }
        if (local) {
            display_.Event(what + ": written to the local image only (run mode " + std::to_string(opts_.runMode) + ")",
                           jsonHead + ",\"result\":0,\"status\":\"local\"");
        } else if (refused) {
            display_.Event(what + ": refused by the driver (SetRegisterData returned " + std::to_string(refusedWith) +
                               ")",
                           jsonHead + ",\"result\":0,\"status\":\"refused\"");
        } else if (done) {
            display_.Event(what + ": done", jsonHead + ",\"result\":1,\"status\":\"done\"");
        } else if (failed) {
            std::string why = "given up by the driver (callback result " + std::to_string(failedPieces ? 2 : lastResult);
            if (pieces.size() > 1)
                why += ", " + std::to_string(failedPieces) + " of " + std::to_string(pieces.size()) + " pieces";
            if (code)
                why += ", code " + std::to_string(code);
            why += ")";
            display_.Event(what + ": " + why, jsonHead + ",\"result\":2,\"code\":" + std::to_string(code) +
                                                  ",\"status\":\"given up\"");
        } else {
            display_.Event(what + ": unfinished when the run ended",
                           jsonHead + ",\"result\":0,\"status\":\"unfinished\"");
        }
        --writesOutstanding_;
        ++writesSettled_;
        if (stop_)
            return;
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
    // Commands act in the order typed: a read or quit waits for the writes
    // before it.
    auto waitForWrites = [this] {
        while (!stop_ && writesOutstanding_.load() > 0)
            SleepMs(10);
    };
    if (cmd == "quit" || cmd == "exit" || cmd == "q") {
        waitForWrites();
        while (!stop_) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (gets_.empty())
                    break;
            }
            SleepMs(10);
        }
        RequestStop("quit");
        return;
    }
    if (cmd == "help" || cmd == "?") {
        Note("commands: set VAR VALUE[,VALUE...] | get VAR | quit");
        return;
    }
    std::string error;
    if (cmd == "set") {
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
        if (Trim(var).empty() || Trim(value).empty()) {
            Note("set: usage: set VAR VALUE, e.g. set D100 1234");
        } else if (!ParseWrite(api_, var, value, &w, &error)) {
            Note("set: " + error);
        } else if (!w.var.Writable() && opts_.runMode == 2) {
            Note("set: " + w.var.Label() + ": inputs cannot be written to the controller");
        } else {
            QueueWrite(w);
        }
        return;
    }
    if (cmd == "get") {
        Variable v;
        if (rest.empty())
            Note("get: usage: get VAR, e.g. get M5");
        else if (!ParseVariable(api_, rest, 0, &v, &error))
            Note("get: " + error);
        else {
            waitForWrites();
            StartGet(v);
        }
        return;
    }
    Note("unknown command \"" + cmd + "\" (set, get, quit)");
}

void Host::StdinLoop()
{
    const bool tty = isatty(STDIN_FILENO);
    std::string buf;
    while (!stop_) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int r = ::poll(&p, 1, 200);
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
            if (!buf.empty())
                HandleCommand(buf);
            if (tty)
                RequestStop("end of input");
            return;
        }
        buf.append(chunk, static_cast<size_t>(n));
        size_t nl;
        while ((nl = buf.find('\n')) != std::string::npos) {
            const std::string line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            if (tty)
                display_.InputEchoed();
            HandleCommand(line);
        }
    }
}

int Host::Run()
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
    if (opts_.verbose)
        std::fprintf(stderr, "fxhost: %zu variable(s) planned as %d poll request(s) of at most %d units\n",
                     vars_.size(), blocks, opts_.maxUnits);

    start_ = cycleStart_ = lastGood_ = Clock::now();
    writer_ = std::thread(&Host::WriterLoop, this);
    if (opts_.readStdin)
        reader_ = std::thread(&Host::StdinLoop, this);

    std::string fatal;
    std::string reason;
    while (true) {
        if (stop_) {
            reason = stopReason_.load() ? stopReason_.load() : "stopped";
            break;
        }
        if (opts_.duration > 0 && Seconds(Clock::now() - start_) >= opts_.duration) {
            reason = "duration reached";
            break;
        }
        const long long settled = writesSettled_.load();
        if (settled != settledSeen_) {
            settledSeen_ = settled;
            settleCycle_ = cycles_;
        }
        // Bounded by cycles: every write finished and a whole cycle read after
        // it, so the last values shown include the writes.
        if (opts_.cycles > 0 && cycles_ >= opts_.cycles && writesOutstanding_.load() == 0 &&
            cycles_ > settleCycle_ + 1) {
            reason = "cycles reached";
            break;
        }
        if (!Exchange(&fatal))
            break;
        // The driver's flag alone counts writes as entries of the cycle; a
        // cycle here has also read every poll block. The driver counts
        // completed entries only while the flag is clear, so it is cleared
        // after each cycle to mark the next.
        if (g_comInfo.cycleDone == 1 && goodPollRun_ >= pollBlocks_) {
            g_comInfo.cycleDone = 0;
            goodPollRun_ = 0;
            EndCycle();
        }
        ReportFinishedGets();
        if (opts_.linkTimeout > 0 && Seconds(Clock::now() - lastGood_) > opts_.linkTimeout) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "%s: no good reply from the controller for %g s",
                          port_.Path().c_str(), opts_.linkTimeout);
            fatal = buf;
            break;
        }
    }
    if (!fatal.empty())
        reason = "failed: " + fatal;

    RequestStop("stopped");
    cv_.notify_all();
    if (writer_.joinable())
        writer_.join();
    if (reader_.joinable())
        reader_.join();

    Summary s;
    s.cycles = cycles_;
    s.seconds = Seconds(Clock::now() - start_);
    s.frames = frames_;
    s.bytesSent = bytesSent_;
    s.bytesReceived = bytesReceived_;
    s.failed = failed_;
    s.codes = codes_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        s.writesDone = writesDone_;
        s.writesFailed = writesFailed_;
        s.writesLocal = writesLocal_;
        s.writesUnfinished = writesUnfinished_ + static_cast<int>(writeQueue_.size());
        if (strayCallbacks_ && opts_.verbose)
            std::fprintf(stderr, "fxhost: %d callback(s) for no request of ours\n", strayCallbacks_);
    }
    s.reason = reason;
    display_.Finish(s);
    if (!fatal.empty()) {
        std::fprintf(stderr, "fxhost: %s\n", fatal.c_str());
        return kExitRuntime;
    }
    return s.writesFailed > 0 ? kExitWriteFailed : kExitOk;
}

}  // namespace fxhost

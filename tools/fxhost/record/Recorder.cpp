#include "Recorder.h"

#include "Failures.h"
#include "Forecast.h"
#include "JsonRecords.h"
#include "common/FxFrame.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace fxhost {

namespace {

QJsonObject LineJson(const fxserial::Settings& s)
{
    return QJsonObject{{QStringLiteral("baud"), s.baud},
                       {QStringLiteral("data_bits"), s.dataBits},
                       {QStringLiteral("parity"), QString(QChar::fromLatin1(s.parity))},
                       {QStringLiteral("stop_bits"), s.stopBits},
                       {QStringLiteral("text"), QString::fromStdString(s.Text())}};
}

QJsonArray Texts(const std::vector<std::string>& texts)
{
    QJsonArray a;
    for (const std::string& t : texts)
        a.append(QString::fromStdString(t));
    return a;
}

// The variables as the user wrote them.
QJsonArray VariableTexts(const std::vector<Variable>& vars)
{
    QJsonArray a;
    for (const Variable& v : vars)
        a.append(QString::fromStdString(v.text));
    return a;
}

const char* FormatWord(ValueFormat f)
{
    switch (f) {
    case ValueFormat::Bit: return "bit";
    case ValueFormat::Signed: return "signed";
    case ValueFormat::Unsigned: return "unsigned";
    case ValueFormat::Hex: return "hex";
    case ValueFormat::Bcd: return "bcd";
    case ValueFormat::Float: return "float";
    }
    return "signed";
}

// Where each variable lies and how its values are shown, for readers of the
// capture (the dissector) that cannot parse the variables' texts: the type,
// the first element (0-based, before any written offset), the values, the
// elements one value takes and its bits.
QJsonArray VariableFormats(const std::vector<Variable>& vars)
{
    QJsonArray a;
    for (const Variable& v : vars)
        a.append(QJsonObject{{QStringLiteral("type"), v.type},
                             {QStringLiteral("elem"), v.elem},
                             {QStringLiteral("count"), v.count},
                             {QStringLiteral("stride"), v.Stride()},
                             {QStringLiteral("bits"), v.IsBit() ? 1 : v.ValueBits()},
                             {QStringLiteral("format"), QLatin1String(FormatWord(v.format))}});
    return a;
}

// DataCom's give-up codes in fxhost's words (CodeMeaning), as runs of codes
// of one meaning: the capture's readers name them as fxhost does, from this
// one table, whatever version of fxhost wrote the capture.
QJsonArray GiveUpCodes()
{
    const std::string unknown = CodeMeaning(-1);
    QJsonArray a;
    int first = -1;
    std::string meaning;
    for (int rc = 0; rc <= 256; ++rc) {
        const std::string m = rc < 256 ? CodeMeaning(rc) : unknown;
        if (first >= 0 && m == meaning)
            continue;
        if (first >= 0)
            a.append(QJsonObject{{QStringLiteral("first"), first},
                                 {QStringLiteral("last"), rc - 1},
                                 {QStringLiteral("meaning"), QString::fromStdString(meaning)}});
        first = m == unknown ? -1 : rc;
        meaning = m;
    }
    return a;
}

QJsonObject OptionsJson(const Options& o)
{
    return QJsonObject{{QStringLiteral("timeout_ms"), o.timeoutMs},
                       {QStringLiteral("turnaround_ms"), o.turnaroundMs},
                       {QStringLiteral("scan_ms"), o.scanMs},
                       {QStringLiteral("scan_jitter_ms"), o.scanJitterMs},
                       {QStringLiteral("resync_ms"), o.resyncMs},
                       {QStringLiteral("sync"), o.sync},
                       {QStringLiteral("max_units"), o.maxUnits},
                       {QStringLiteral("station"), o.station},
                       {QStringLiteral("retries"), o.retries},
                       {QStringLiteral("run_mode"), o.runMode},
                       {QStringLiteral("plan"), o.plan == PlanMode::Line ? QStringLiteral("line") : QStringLiteral("rule")},
                       {QStringLiteral("cycles"), static_cast<double>(o.cycles)},
                       {QStringLiteral("duration_s"), o.duration},
                       {QStringLiteral("interval_ms"), o.intervalMs}};
}

// Register type names are ASCII and short: no allocation on the way.
std::string Ascii(const QString& s)
{
    std::string out;
    for (const QChar c : s)
        out.push_back(c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '?');
    return out;
}

}  // namespace

fxcap::RequestKind RequestKindOf(const RW_VAR& var)
{
    if (IsPollEntry(var))
        return fxcap::RequestKind::Poll;
    switch (var.accessKind) {
    case fx_contract::kAccessRead: return fxcap::RequestKind::OnceRead;
    case fx_contract::kAccessDBitRead: return fxcap::RequestKind::BitReadHalf;
    default: return fxcap::RequestKind::Write;
    }
}

fxcap::ReplyKind ReplyKindOf(const Transfer& t, int recvLen)
{
    if (t.lost)
        return fxcap::ReplyKind::Lost;
    if (t.reply.isEmpty())
        return fxcap::ReplyKind::NoReply;
    const bool refused = t.reply.size() == 1 && t.reply.at(0) == fx::NAK;
    return t.reply.size() < recvLen && !refused ? fxcap::ReplyKind::Cut : fxcap::ReplyKind::Reply;
}

Recorder::Recorder(const Options& opts) : opts_(opts)
{
    using namespace std::chrono;
    const int64_t wall = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const int64_t steady = duration_cast<microseconds>(Clock::now().time_since_epoch()).count();
    wallAtSteadyZeroUs_ = wall - steady;
    pending_.reserve(16);
}

bool Recorder::Open(const std::string& path, const std::vector<Variable>& variables, std::string* error)
{
    if (!sink_.Open(path, opts_.force, error) || !writer_.Open(sink_.Stream(), path, error))
        return false;
    QJsonObject s{{QStringLiteral("tool"), QStringLiteral("fxhost")},
                  {QStringLiteral("version"), QStringLiteral(FXHOST_VERSION)},
                  {QStringLiteral("port"), QString::fromStdString(opts_.port)},
                  {QStringLiteral("line"), LineJson(opts_.line)},
                  {QStringLiteral("options"), OptionsJson(opts_)},
                  {QStringLiteral("variables"), VariableTexts(variables)},
                  {QStringLiteral("variable_formats"), VariableFormats(variables)},
                  {QStringLiteral("give_up_codes"), GiveUpCodes()},
                  {QStringLiteral("writes"), Texts(opts_.writes)}};
    Note(fxcap::NoteKind::Session, JsonText(s));
    return true;
}

void Recorder::ReportTo(Display* display)
{
    display_ = display;
    sink_.OnFailure([display](const std::string& message) { display->SinkFailed("--record " + message); });
}

void Recorder::Attach(const LineSession& session, const LineTotals& totals)
{
    session_ = &session;
    totals_ = &totals;
    lateSeen_ = totals.lateBytes;
}

void Recorder::Plan(int blocks, const CycleFrames& cycle)
{
    QJsonArray frames;
    for (const CycleFrame& f : cycle.frames)
        frames.append(QJsonObject{{QStringLiteral("type"), f.regType},
                                  {QStringLiteral("addr"), f.regAddr},
                                  {QStringLiteral("count"), f.regCount},
                                  {QStringLiteral("request"), QString::fromLatin1(f.request.toHex())},
                                  {QStringLiteral("reply_len"), f.replyLen}});
    Note(fxcap::NoteKind::Plan, JsonText(QJsonObject{{QStringLiteral("blocks"), blocks},
                                                    {QStringLiteral("frames"), frames}}));
}

int64_t Recorder::WallUs(Clock::time_point t) const
{
    return wallAtSteadyZeroUs_ + std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

fxcap::Record Recorder::Base(fxcap::Direction d, uint8_t kind, Clock::time_point at) const
{
    fxcap::Record r;
    r.timeUs = WallUs(at);
    r.direction = d;
    r.kind = kind;
    r.line = {opts_.line.baud, static_cast<uint8_t>(opts_.line.dataBits), opts_.line.parity,
              static_cast<uint8_t>(opts_.line.stopBits)};
    r.exchange = exchange_;
    return r;
}

void Recorder::Note(fxcap::NoteKind kind, const std::string& text)
{
    fxcap::Record r = Base(fxcap::Direction::Note, static_cast<uint8_t>(kind), Clock::now());
    r.bytes = text;
    Hold(std::move(r));
    if (!answerDue_)
        WritePending();
}

// The request and its reply wait for DataCom's result, and late bytes
// drained before the request go in before it.
void Recorder::Exchanged(const QByteArray& frame, int recvLen, const RW_VAR& var, const Transfer& t)
{
    ++exchange_;
    sendLen_ = frame.size();
    recvLen_ = recvLen;
    // A line that hung up ended the wait without a time of its own.
    collected_ = t.collected == Clock::time_point() ? Clock::now() : t.collected;
    const long long late = totals_ ? totals_->lateBytes - lateSeen_ : 0;
    lateSeen_ += late;

    fxcap::Record q = Base(fxcap::Direction::Request, static_cast<uint8_t>(RequestKindOf(var)), t.sent);
    q.arg1 = recvLen;
    q.arg2 = var.regAddr;
    q.arg3 = var.regCount;
    q.regType = Ascii(var.regType);
    q.bytes.assign(frame.constData(), static_cast<size_t>(frame.size()));
    if (late > 0) {
        fxcap::Record l = Base(fxcap::Direction::Reply, static_cast<uint8_t>(fxcap::ReplyKind::Late), t.sent);
        l.arg1 = static_cast<int32_t>(late);
        l.arg2 = static_cast<int32_t>(fxcap::LatePlace::BeforeRequest);
        l.regType = q.regType;
        Hold(std::move(l));
    }

    const fxcap::ReplyKind kind = ReplyKindOf(t, recvLen);
    const bool begun = kind != fxcap::ReplyKind::NoReply && kind != fxcap::ReplyKind::Lost && t.firstNs > 0;
    const auto at = begun ? t.sent + std::chrono::nanoseconds(static_cast<long long>(t.firstNs)) : collected_;
    fxcap::Record a = Base(fxcap::Direction::Reply, static_cast<uint8_t>(kind), at);
    a.arg1 = t.turnaroundMs < 0 ? -1 : static_cast<int32_t>(std::lround(t.turnaroundMs * 1000));
    a.arg3 = recvLen;
    a.regType = q.regType;
    a.bytes.assign(t.reply.constData(), static_cast<size_t>(t.reply.size()));
    Hold(std::move(q));
    Hold(std::move(a));
    answerDue_ = true;
}

// Bytes discarded while resynchronising: the quiet time ran on after the
// last of them, so that is when they came, at the earliest the reply's end.
void Recorder::Answered(int32_t rc)
{
    for (fxcap::Record& r : pending_)
        if (r.direction == fxcap::Direction::Reply && r.exchange == exchange_ &&
            r.kind != static_cast<uint8_t>(fxcap::ReplyKind::Late))
            r.arg2 = rc;
    const long long late = totals_ ? totals_->lateBytes - lateSeen_ : 0;
    lateSeen_ += late;
    if (late > 0 && session_) {
        const int quietMs = session_->ResyncQuietMs(sendLen_, recvLen_);
        const auto at = std::max(collected_, Clock::now() - std::chrono::milliseconds(quietMs));
        fxcap::Record l = Base(fxcap::Direction::Reply, static_cast<uint8_t>(fxcap::ReplyKind::Late), at);
        l.arg1 = static_cast<int32_t>(late);
        l.arg2 = static_cast<int32_t>(fxcap::LatePlace::InResync);
        Hold(std::move(l));
    }
    answerDue_ = false;
    WritePending();
}

// A sync read has an exchange of its own: the request, the bytes passed
// over while waiting for its reply, then the reply, or none.
void Recorder::Synced(const SyncAttempt& a)
{
    ++exchange_;
    lateSeen_ += a.discarded;
    fxcap::Record q = Base(fxcap::Direction::Request, static_cast<uint8_t>(fxcap::RequestKind::Sync), a.sent);
    q.arg1 = a.read->replyLen;
    q.arg2 = 0;
    q.arg3 = a.read->count;
    q.regType = a.read->type;
    q.bytes.assign(a.read->frame.constData(), static_cast<size_t>(a.read->frame.size()));
    Hold(std::move(q));
    if (a.discarded > 0) {
        // When the last of them came: a replay sends them before the reply,
        // within the read's wait.
        fxcap::Record l = Base(fxcap::Direction::Reply, static_cast<uint8_t>(fxcap::ReplyKind::Late), a.lastBytes);
        l.arg1 = static_cast<int32_t>(a.discarded);
        l.arg2 = static_cast<int32_t>(fxcap::LatePlace::InSync);
        l.regType = a.read->type;
        Hold(std::move(l));
    }
    const bool came = !a.reply.isEmpty();
    fxcap::Record r = Base(fxcap::Direction::Reply,
                           static_cast<uint8_t>(came ? fxcap::ReplyKind::Reply : fxcap::ReplyKind::NoReply), a.collected);
    r.arg1 = -1;
    r.arg2 = came ? 1 : 0;
    r.arg3 = a.read->replyLen;
    r.regType = a.read->type;
    r.bytes.assign(a.reply.constData(), static_cast<size_t>(a.reply.size()));
    Hold(std::move(r));
    WritePending();
}

void Recorder::Callback(int32_t ownerKind, int32_t ownerId, int32_t result)
{
    fxcap::Record r = Base(fxcap::Direction::Note, static_cast<uint8_t>(fxcap::NoteKind::Callback), Clock::now());
    r.arg1 = ownerKind;
    r.arg2 = ownerId;
    r.arg3 = result;
    Hold(std::move(r));
}

void Recorder::CycleEnd(long long cycle)
{
    fxcap::Record r = Base(fxcap::Direction::Note, static_cast<uint8_t>(fxcap::NoteKind::CycleEnd), Clock::now());
    r.arg1 = static_cast<int32_t>(cycle);
    Hold(std::move(r));
    if (!answerDue_)
        WritePending();
}

// After those of the same time or earlier: a callback inside ComCommunication
// before the request that follows it, those inside DataCom after the reply.
void Recorder::Hold(fxcap::Record&& r)
{
    const auto at = std::upper_bound(pending_.begin(), pending_.end(), r.timeUs,
                                     [](int64_t t, const fxcap::Record& p) { return t < p.timeUs; });
    pending_.insert(at, std::move(r));
}

// The packet's headers, ours and libpcap's, take less than this.
constexpr size_t kPacketHeadersBytes = 64;

void Recorder::WritePending()
{
    for (const fxcap::Record& r : pending_) {
        if (incomplete_)
            break;
        if (!sink_.Fits(r.bytes.size() + kPacketHeadersBytes)) {
            incomplete_ = true;
            // A failed write was told by the sink and ends the run.
            if (display_ && !sink_.Failed()) {
                const std::string text = "--record " + opts_.record +
                                         ": the capture is incomplete: its reader (or disk) fell " +
                                         std::to_string(CaptureSink::kMaxQueuedBytes >> 20) +
                                         " MiB behind, so it ends here; polling goes on";
                display_->Message(text);
                display_->SummaryNote("capture", text);
            }
            break;
        }
        writer_.Write(r);
    }
    pending_.clear();
}

bool Recorder::Close(std::string* error)
{
    if (!writer_.IsOpen())
        return true;
    WritePending();
    std::string sinkError;
    const bool closed = writer_.Close(error);
    if (!sink_.Finish(&sinkError)) {
        *error = sinkError;
        return false;
    }
    if (closed && incomplete_)
        *error = opts_.record + ": the capture is incomplete (see the summary)";
    return closed && !incomplete_;
}

}  // namespace fxhost

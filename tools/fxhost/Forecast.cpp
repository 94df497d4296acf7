#include "Forecast.h"

#include "Display.h"
#include "FrameTrace.h"
#include "common/FxFrame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fxhost {

namespace {

// The speeds the forecast table shows beside the configured one.
constexpr int kTableBauds[] = {9600, 19200, 38400, 57600, 115200};
// A reply length the driver states is taken up to this.
constexpr int kMaxReplyLen = 4096;

// What the controller answers to a request that states replyLen bytes: an
// ACK alone, or a data reply of zeros with its sum.
QByteArray WellFormedReply(int replyLen)
{
    if (replyLen < fx::DataReplyLen(1))
        return QByteArray(std::max(replyLen, 0), fx::ACK);
    QByteArray r(replyLen, '0');
    r[0] = fx::STX;
    r[replyLen - 3] = fx::ETX;
    fx::PutSum(r, replyLen - 3);
    return r;
}

fxserial::Settings AtBaud(const fxserial::Settings& line, int baud)
{
    fxserial::Settings s = line;
    s.baud = baud;
    return s;
}

std::string FrameText(const CycleFrame& f)
{
    std::string s = DescribeRequest(f.request, f.regType);
    if (s.rfind("send: ", 0) == 0)
        s.erase(0, 6);
    return s + Printf(": %d + %d characters", f.request.size(), f.replyLen);
}

}  // namespace

// The line layer's character time, kept to a thousandth of a nanosecond.
double CharTimeNs(const fxserial::Settings& line) { return static_cast<double>(line.TransferNs(1000)) / 1000.0; }

QList<Keyboard> PollRecords(const std::vector<Variable>& vars)
{
    QList<Keyboard> records;
    for (const Variable& v : vars) {
        const int n = v.kind == ElemKind::Word32 ? v.count : 1;
        for (int i = 0; i < n; ++i) {
            Keyboard k;
            k.name = QString::fromStdString(v.text);
            k.auxText = k.name;
            k.regType = v.type;
            k.regAddr = v.kind == ElemKind::Word32 ? v.elem + i : v.elem;
            k.regCount = v.kind == ElemKind::Word32 ? 2 : v.count;
            records.append(k);
        }
    }
    return records;
}

std::string PlanInfo::Text() const
{
    std::string s = Printf("%d poll block(s), planned ", blocks);
    if (lineCost)
        return s + Printf("for least wire time (line cost %d ns a character, %d us turnaround a frame)", charTimeNs,
                          turnaroundUs);
    if (!extension)
        return s + "by the grouping rule: the driver library has no SetLineTiming";
    return s + "by the grouping rule (--plan rule)";
}

PlanInfo PlanScreen(const Options& opts, const DriverApi& api, QList<Keyboard>& records)
{
    PlanInfo info;
    info.extension = api.SetLineTiming != nullptr;
    if (info.extension && opts.plan == PlanMode::Line) {
        info.lineCost = true;
        info.charTimeNs = static_cast<int32_t>(std::lround(CharTimeNs(opts.line)));
        info.turnaroundUs = static_cast<int32_t>(std::min<long long>(opts.turnaroundMs * 1000LL, INT32_MAX));
        api.SetLineTiming(info.charTimeNs, info.turnaroundUs);
    }
    info.blocks = std::max(0, api.ReCreatReadVarList(records));
    return info;
}

long long CycleFrames::Characters() const
{
    long long n = 0;
    for (const CycleFrame& f : frames)
        n += f.request.size() + f.replyLen;
    return n;
}

double CycleFrames::CycleMs(double charTimeNs, double turnaroundMs) const
{
    return static_cast<double>(Characters()) * charTimeNs / 1e6 + turnaroundMs * static_cast<double>(frames.size());
}

ControllerModel ControllerModel::Of(const Options& opts)
{
    ControllerModel m;
    m.turnaroundMs = opts.turnaroundMs;
    m.scanMs = opts.scanMs;
    m.scanJitterMs = opts.scanJitterMs;
    return m;
}

std::string ControllerModel::Text() const
{
    return Printf("assumed: a %.0f ms turnaround per frame, no scan", turnaroundMs);
}

CycleForecast ForecastCycle(const CycleFrames& cycle, double charTimeNs, const ControllerModel& model)
{
    CycleForecast f;
    f.meanMs = f.minMs = f.maxMs = cycle.CycleMs(charTimeNs, model.turnaroundMs);
    f.meanTurnaroundMs = model.turnaroundMs;
    f.cyclesSimulated = 1;
    return f;
}

bool DryRunCycle(const DriverApi& api, const ComInfo& info, int blocks, CycleFrames* out, std::string* error)
{
    out->frames.clear();
    out->blocks = blocks;
    int answered = 0;
    // Every block in a handful of frames; far more means the driver never
    // came round.
    const long long limit = 64LL * std::max(blocks, 1) + 64;
    for (long long step = 0; answered < blocks; ++step) {
        if (step >= limit) {
            *error = Printf("the driver did not complete a poll cycle of %d block(s) in %lld requests", blocks,
                            limit);
            return false;
        }
        Protocol* p = api.ComCommunication();
        if (!p) {
            *error = "the driver had no request due before the poll cycle was complete";
            return false;
        }
        if (!IsPollEntry(p->var)) {
            *error = "the driver served an entry other than a poll block in the dry run";
            return false;
        }
        CycleFrame f;
        f.regType = p->var.regType;
        f.regAddr = p->var.regAddr;
        f.regCount = p->var.regCount;
        f.request = p->sendData.left(std::max(0, std::min(p->sendLen, p->sendData.size())));
        f.replyLen = std::max(0, std::min(p->recvLen, kMaxReplyLen));
        QByteArray reply = WellFormedReply(f.replyLen);
        const int32_t rc = api.DataCom(&reply);
        if (rc != 1) {
            *error = Printf("the driver refused a well-formed reply of %d characters (DataCom returned %d)",
                            f.replyLen, rc);
            return false;
        }
        out->frames.push_back(f);
        if (info.batchDone >= info.batchTotal)
            ++answered;
    }
    return true;
}

std::string ForecastText(const Options& opts, const PlanInfo& plan, const CycleFrames& cycle)
{
    const double turnaround = opts.turnaroundMs;
    std::string s = "forecast: " + plan.Text() + "\n";
    for (size_t i = 0; i < cycle.frames.size(); ++i)
        s += Printf("  frame %zu: ", i + 1) + FrameText(cycle.frames[i]) + "\n";
    s += Printf("per cycle: %zu frame(s), %lld characters\n", cycle.frames.size(), cycle.Characters());
    s += Printf("cycle time at %s: %.1f ms (%.1f ms of characters + %zu x %d ms turnaround)\n",
                opts.line.Text().c_str(), cycle.CycleMs(CharTimeNs(opts.line), turnaround),
                cycle.CycleMs(CharTimeNs(opts.line), 0), cycle.frames.size(), opts.turnaroundMs);
    s += "    baud  cycle ms\n";
    for (int baud : kTableBauds)
        s += Printf("  %6d  %8.1f\n", baud, cycle.CycleMs(CharTimeNs(AtBaud(opts.line, baud)), turnaround));
    return s;
}

std::string ForecastJson(const Options& opts, const PlanInfo& plan, const CycleFrames& cycle)
{
    const double turnaround = opts.turnaroundMs;
    std::string s = Printf("{\"forecast\":{\"planner\":\"%s\",\"char_ns\":%.0f,\"turnaround_ms\":%d,\"blocks\":%d,",
                           plan.lineCost ? "line" : "rule", CharTimeNs(opts.line), opts.turnaroundMs, plan.blocks);
    s += "\"frames\":[";
    for (size_t i = 0; i < cycle.frames.size(); ++i) {
        const CycleFrame& f = cycle.frames[i];
        s += Printf("%s{\"type\":\"%s\",\"addr\":%d,\"count\":%d,\"request\":%d,\"reply\":%d}", i ? "," : "",
                    f.regType.toStdString().c_str(), f.regAddr, f.regCount, f.request.size(), f.replyLen);
    }
    s += Printf("],\"characters\":%lld,\"line\":\"%s\",\"cycle_ms\":%.3f,\"by_baud\":{", cycle.Characters(),
                opts.line.Text().c_str(), cycle.CycleMs(CharTimeNs(opts.line), turnaround));
    bool first = true;
    for (int baud : kTableBauds) {
        s += Printf("%s\"%d\":%.3f", first ? "" : ",", baud,
                    cycle.CycleMs(CharTimeNs(AtBaud(opts.line, baud)), turnaround));
        first = false;
    }
    return s + "}}}";
}

}  // namespace fxhost

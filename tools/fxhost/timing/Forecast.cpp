#include "Forecast.h"

#include "Printf.h"
#include "FrameTrace.h"
#include "JsonRecords.h"
#include "common/FxFrame.h"

#include <QJsonArray>
#include <QJsonObject>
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
        const bool perCounter = v.kind == ElemKind::Word32;
        for (int i = 0; i < (perCounter ? v.count : 1); ++i) {
            Keyboard k;
            k.name = QString::fromStdString(v.text);
            k.auxText = k.name;
            k.regType = v.type;
            k.regAddr = v.elem + i;
            k.regCount = perCounter ? static_cast<int32_t>(fx::HostCountOf(v.reg, 1)) : v.RegCount();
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

PlanInfo PlanScreen(const Options& opts, const ControllerModel& model, const DriverApi& api,
                    QList<Keyboard>& records)
{
    PlanInfo info;
    info.extension = api.SetLineTiming != nullptr;
    if (info.extension && opts.plan == PlanMode::Line) {
        info.lineCost = true;
        info.charTimeNs = static_cast<int32_t>(std::lround(CharTimeNs(opts.line)));
        // A frame costs the controller's turnaround and its wait for the end
        // of the scan in progress.
        const double frameMs = model.PlanFrameMs();
        info.turnaroundUs = static_cast<int32_t>(std::min<double>(std::round(frameMs * 1000), INT32_MAX));
        api.SetLineTiming(info.charTimeNs, info.turnaroundUs);
    }
    info.blocks = std::max(0, api.ReCreatReadVarList(records));
    return info;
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
        if (rc != fx_contract::kDataComGood) {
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

namespace {

// The timings left to auto, which a forecast without a line assumes.
std::vector<std::string> Assumed(const Options& opts)
{
    std::vector<std::string> a;
    if (!opts.turnaroundTold)
        a.push_back(Printf("--turnaround %d", opts.turnaroundMs));
    if (!opts.scanTold)
        a.push_back(Printf("--scan-ms %d", opts.scanMs));
    if (!opts.scanJitterTold)
        a.push_back(Printf("--scan-jitter %d", opts.scanJitterMs));
    return a;
}

QJsonArray AssumedJson(const Options& opts)
{
    QJsonArray a;
    for (const std::string& s : Assumed(opts))
        a.append(QString::fromStdString(s));
    return a;
}

}  // namespace

std::string ForecastText(const Options& opts, const PlanInfo& plan, const CycleFrames& cycle)
{
    const ControllerModel model = ControllerModel::Of(opts);
    const double charNs = CharTimeNs(opts.line);
    const CycleForecast f = ForecastCycle(cycle, charNs, model);
    std::string s = "forecast: " + plan.Text() + "\n";
    for (size_t i = 0; i < cycle.frames.size(); ++i)
        s += Printf("  frame %zu: ", i + 1) + FrameText(cycle.frames[i]) + "\n";
    s += Printf("per cycle: %zu frame(s), %lld characters\n", cycle.frames.size(), cycle.Characters());
    s += model.Text() + "\n";
    const std::vector<std::string> assumed = Assumed(opts);
    if (!assumed.empty()) {
        std::string list;
        for (const std::string& a : assumed)
            list += (list.empty() ? "" : ", ") + a;
        s += "left to auto and assumed without a line: " + list + " (a run learns them)\n";
    }
    if (model.scanMs <= 0) {
        s += Printf("cycle time at %s: %.1f ms (%.1f ms of characters + %zu x %g ms turnaround)\n",
                    opts.line.Text().c_str(), f.meanMs, cycle.CycleMs(charNs, 0), cycle.frames.size(),
                    model.turnaroundMs);
    } else {
        s += Printf("cycle time at %s: %.1f ms (%.1f ms of characters + %zu x %.1f ms scan wait and turnaround",
                    opts.line.Text().c_str(), f.meanMs, cycle.CycleMs(charNs, 0), cycle.frames.size(),
                    f.meanTurnaroundMs);
        s += f.minMs == f.maxMs ? std::string(")\n")
                                : Printf("; %.1f..%.1f ms over %lld cycles)\n", f.minMs, f.maxMs, f.cyclesSimulated);
    }
    std::vector<CycleForecast> rows;
    bool range = false;
    for (int baud : kTableBauds) {
        rows.push_back(ForecastCycle(cycle, CharTimeNs(AtBaud(opts.line, baud)), model));
        range = range || rows.back().minMs != rows.back().maxMs;
    }
    s += range ? "    baud  cycle ms    min ms    max ms\n" : "    baud  cycle ms\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        s += Printf("  %6d  %8.1f", kTableBauds[i], rows[i].meanMs);
        s += range ? Printf("  %8.1f  %8.1f\n", rows[i].minMs, rows[i].maxMs) : "\n";
    }
    return s;
}

std::string ForecastJson(const Options& opts, const PlanInfo& plan, const CycleFrames& cycle)
{
    const ControllerModel model = ControllerModel::Of(opts);
    const CycleForecast f = ForecastCycle(cycle, CharTimeNs(opts.line), model);
    QJsonArray frames;
    for (const CycleFrame& fr : cycle.frames)
        frames.append(QJsonObject{{QStringLiteral("type"), fr.regType},
                                  {QStringLiteral("addr"), fr.regAddr},
                                  {QStringLiteral("count"), fr.regCount},
                                  {QStringLiteral("request"), fr.request.size()},
                                  {QStringLiteral("reply"), fr.replyLen}});
    QJsonObject byBaud;
    for (int baud : kTableBauds)
        byBaud.insert(QString::number(baud),
                      JsonMs(ForecastCycle(cycle, CharTimeNs(AtBaud(opts.line, baud)), model).meanMs));
    const QJsonObject forecast{
        {QStringLiteral("planner"), plan.lineCost ? QStringLiteral("line") : QStringLiteral("rule")},
        {QStringLiteral("char_ns"), std::round(CharTimeNs(opts.line))},
        {QStringLiteral("turnaround_ms"), model.turnaroundMs},
        {QStringLiteral("scan_ms"), model.scanMs},
        {QStringLiteral("scan_jitter_ms"), model.scanJitterMs},
        {QStringLiteral("blocks"), plan.blocks},
        {QStringLiteral("assumed"), QString::fromStdString(model.Text())},
        {QStringLiteral("assumed_auto"), AssumedJson(opts)},
        {QStringLiteral("frames"), frames},
        {QStringLiteral("characters"), static_cast<double>(cycle.Characters())},
        {QStringLiteral("line"), QString::fromStdString(opts.line.Text())},
        {QStringLiteral("cycle_ms"), JsonMs(f.meanMs)},
        {QStringLiteral("cycle_min_ms"), JsonMs(f.minMs)},
        {QStringLiteral("cycle_max_ms"), JsonMs(f.maxMs)},
        {QStringLiteral("wait_per_frame_ms"), JsonMs(f.meanTurnaroundMs)},
        {QStringLiteral("by_baud"), byBaud}};
    return JsonText(QJsonObject{{QStringLiteral("forecast"), forecast}});
}

}  // namespace fxhost

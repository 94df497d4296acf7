#include "JsonRecords.h"

#include "Failures.h"
#include "Formats.h"
#include "Stamp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

namespace fxhost {

namespace {

QString Key(const std::string& s) { return QString::fromStdString(s); }

QJsonObject TrafficJson(const Traffic& t)
{
    return QJsonObject{{QStringLiteral("frames"), t.frames},
                       {QStringLiteral("bytes"), static_cast<double>(t.bytes)},
                       {QStringLiteral("ms"), JsonMs(t.ms)}};
}

QJsonObject CodesJson(const std::map<int, long long>& codes)
{
    QJsonObject o;
    for (const auto& kv : codes)
        o.insert(QString::number(kv.first), static_cast<double>(kv.second));
    return o;
}

QJsonObject FaultsJson(const std::map<std::string, long long>& faults)
{
    QJsonObject o;
    for (const auto& kv : faults)
        o.insert(Key(FaultKey(kv.first)), static_cast<double>(kv.second));
    return o;
}

// "values" by element name, "tags" by tag, "ages_ms" by label.
void PutValues(const std::vector<Variable>& vars, const CycleReport& r, QJsonObject* out)
{
    QJsonObject values, tags, ages;
    for (size_t vi = 0; vi < vars.size() && vi < r.values.size(); ++vi) {
        const Variable& v = vars[vi];
        const bool never = r.NeverRead(vi);
        QJsonArray all;
        for (size_t i = 0; i < r.values[vi].size(); ++i) {
            const QJsonValue x = never ? QJsonValue(QJsonValue::Null) : ValueJson(v, r.values[vi][i]);
            values.insert(Key(v.ElementName(static_cast<int>(i))), x);
            all.append(x);
        }
        if (!v.tag.empty())
            tags.insert(Key(v.tag), all.size() == 1 ? all.at(0) : QJsonValue(all));
        ages.insert(Key(v.Label()), never ? QJsonValue(QJsonValue::Null) : QJsonValue(JsonMs(r.agesMs[vi])));
    }
    out->insert(QStringLiteral("values"), values);
    if (!tags.isEmpty())
        out->insert(QStringLiteral("tags"), tags);
    out->insert(QStringLiteral("ages_ms"), ages);
}

}  // namespace

double JsonMs(double ms) { return std::round(ms * 1000.0) / 1000.0; }

QJsonObject CycleJson(const std::vector<Variable>& vars, const CycleReport& r)
{
    QJsonObject o{{QStringLiteral("cycle"), static_cast<double>(r.cycle)},
                  {QStringLiteral("cycle_ms"), JsonMs(r.poll.ms)},
                  {QStringLiteral("wall_ms"), JsonMs(r.wallMs)},
                  {QStringLiteral("frames"), r.poll.frames},
                  {QStringLiteral("bytes"), static_cast<double>(r.poll.bytes)},
                  {QStringLiteral("failed"), r.failed},
                  {QStringLiteral("blocks"), r.blocks},
                  {QStringLiteral("failed_blocks"), r.failedBlocks},
                  {QStringLiteral("degraded"), r.failedBlocks > 0},
                  {QStringLiteral("line"), QString::fromLatin1(r.LineState())},
                  {QStringLiteral("writes"), TrafficJson(r.writes)},
                  {QStringLiteral("gets"), TrafficJson(r.gets)},
                  {QStringLiteral("failed_total"), static_cast<double>(r.totals.failed)},
                  {QStringLiteral("codes"), CodesJson(r.totals.codes)},
                  {QStringLiteral("faults"), FaultsJson(r.totals.faults)},
                  {QStringLiteral("sync_reads_total"), static_cast<double>(r.totals.syncs)}};
    if (r.failedBlocks && !r.reason.empty())
        o.insert(QStringLiteral("reason"), Key(r.reason));
    PutValues(vars, r, &o);
    return o;
}

QJsonObject SummaryJson(const Summary& s)
{
    const RequestTotals& q = s.requests;
    QJsonObject o{{QStringLiteral("cycles"), static_cast<double>(s.cycles)},
                  {QStringLiteral("seconds"), JsonMs(s.seconds)},
                  {QStringLiteral("frames"), static_cast<double>(s.totals.frames)},
                  {QStringLiteral("bytes_sent"), static_cast<double>(s.totals.bytesSent)},
                  {QStringLiteral("bytes_received"), static_cast<double>(s.totals.bytesReceived)},
                  {QStringLiteral("failed"), static_cast<double>(s.totals.failed)},
                  {QStringLiteral("late_bytes"), static_cast<double>(s.totals.lateBytes)},
                  {QStringLiteral("resyncs"), static_cast<double>(s.totals.resyncs)},
                  {QStringLiteral("writes_done"), q.writesDone},
                  {QStringLiteral("writes_failed"), q.writesFailed},
                  {QStringLiteral("writes_local"), q.writesLocal},
                  {QStringLiteral("writes_unfinished"), q.writesUnfinished},
                  {QStringLiteral("gets_done"), q.getsDone},
                  {QStringLiteral("gets_failed"), q.getsFailed},
                  {QStringLiteral("gets_unfinished"), q.getsUnfinished},
                  {QStringLiteral("codes"), CodesJson(s.totals.codes)},
                  {QStringLiteral("codes_text"), Key(CodesText(s.totals.codes))},
                  {QStringLiteral("faults"), FaultsJson(s.totals.faults)},
                  {QStringLiteral("reconnects"), static_cast<double>(s.totals.reconnects)},
                  {QStringLiteral("sync_reads"), static_cast<double>(s.totals.syncs)},
                  {QStringLiteral("sync_replies_discarded"), static_cast<double>(s.totals.syncDiscardedReplies)},
                  {QStringLiteral("syncs_exhausted"), static_cast<double>(s.totals.syncsExhausted)},
                  {QStringLiteral("reason"), Key(s.reason)}};
    if (s.measuredCycleMs >= 0)
        o.insert(QStringLiteral("measured_cycle_ms"), JsonMs(s.measuredCycleMs));
    if (s.forecastCycleMs >= 0)
        o.insert(QStringLiteral("forecast_cycle_ms"), JsonMs(s.forecastCycleMs));
    if (s.measuredCycleMs >= 0 && s.forecastCycleMs > 0)
        o.insert(QStringLiteral("measured_over_forecast"),
                 std::round(s.measuredCycleMs / s.forecastCycleMs * 1e4) / 1e4);
    if (s.turnaround.samples > 0)
        o.insert(QStringLiteral("turnaround_ms"),
                 QJsonObject{{QStringLiteral("min"), JsonMs(s.turnaround.minMs)},
                             {QStringLiteral("median"), JsonMs(s.turnaround.medianMs)},
                             {QStringLiteral("max"), JsonMs(s.turnaround.maxMs)},
                             {QStringLiteral("assumed"), JsonMs(s.assumedTurnaroundMs)}});
    if (!s.timing.text.empty())
        o.insert(QStringLiteral("line_timing"), TimingJson(s.timing));
    return QJsonObject{{QStringLiteral("summary"), o}};
}

QJsonObject TimingJson(const TimingReport& t)
{
    QJsonObject o{{QStringLiteral("text"), Key(t.text)},
                  {QStringLiteral("learning"), t.learning},
                  {QStringLiteral("learned"), t.learned},
                  {QStringLiteral("turnaround_ms"), JsonMs(t.turnaroundMs)},
                  {QStringLiteral("scan_ms"), JsonMs(t.scanMs)},
                  {QStringLiteral("scan_jitter_ms"), JsonMs(t.scanJitterMs)},
                  {QStringLiteral("longest_turnaround_ms"), JsonMs(t.longestTurnaroundMs)},
                  {QStringLiteral("learned_at_cycle"), static_cast<double>(t.learnedAtCycle)},
                  {QStringLiteral("replans"), t.replans},
                  {QStringLiteral("measured_from_cycle"), static_cast<double>(t.measuredFromCycle)}};
    if (t.replans > 0)
        o.insert(QStringLiteral("last_replan_cycle"), static_cast<double>(t.lastReplanCycle));
    if (!t.estimate.empty())
        o.insert(QStringLiteral("estimate"), Key(t.estimate));
    if (!t.advice.empty())
        o.insert(QStringLiteral("advice"), Key(t.advice));
    if (!t.planTrial.empty())
        o.insert(QStringLiteral("plan_trial"), Key(t.planTrial));
    if (t.controllerScans)
        o.insert(QStringLiteral("controller_scans_ms"),
                 QJsonObject{{QStringLiteral("shortest"), JsonMs(t.shortestScanMs)},
                             {QStringLiteral("longest"), JsonMs(t.longestScanMs)}});
    if (!t.controllerScansNote.empty())
        o.insert(QStringLiteral("controller_scans_note"), Key(t.controllerScansNote));
    return o;
}

std::string StampedLine(QJsonObject o) { return StampedLine(std::move(o), Now()); }

std::string StampedLine(QJsonObject o, const Stamp& now)
{
    o.insert(QStringLiteral("time"), Key(now.time));
    o.insert(QStringLiteral("t_ms"), static_cast<double>(now.tMs));
    return JsonText(o);
}

std::string JsonText(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

}  // namespace fxhost

#include "JsonRecords.h"

#include "Failures.h"
#include "Formats.h"
#include "Keys.h"
#include "Stamp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <charconv>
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

// Compact JSON text of a value as Qt writes it: that of a one-element array,
// less the brackets.
void AppendQtJson(const QJsonValue& v, std::string* out)
{
    const QByteArray text = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    out->append(text.constData() + 1, static_cast<size_t>(text.size() - 2));
}

void AppendInt(long long n, std::string* out)
{
    char buf[24];
    out->append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

// A double as Qt writes it, where that is one of two forms: a whole number
// below 2^53 (Qt keeps it as an integer) in its digits, and anything else
// from 1e-4 to 1e15 in the shortest fixed form that reads back the same.
// False for the rest (NaN, infinities, very large or small numbers).
bool AppendPlainDouble(double d, std::string* out)
{
    constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
    const double a = std::fabs(d);
    if (a < kExactIntegers && d == std::trunc(d)) {
        AppendInt(static_cast<long long>(d), out);
        return true;
    }
    if (!(a >= 1e-4 && a < 1e15))
        return false;
    char buf[64];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    if (r.ec != std::errc())
        return false;
    out->append(buf, r.ptr);
    return true;
}

void AppendDouble(double d, std::string* out)
{
    if (!AppendPlainDouble(d, out))
        AppendQtJson(QJsonValue(d), out);
}

// Printable ASCII but the quote and the backslash: written as it is.
bool Plain(unsigned c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

void AppendString(const std::string& s, std::string* out)
{
    if (!std::all_of(s.begin(), s.end(), [](char c) { return Plain(static_cast<unsigned char>(c)); })) {
        AppendQtJson(QString::fromStdString(s), out);
        return;
    }
    out->push_back('"');
    out->append(s);
    out->push_back('"');
}

void AppendString(const QString& s, std::string* out)
{
    if (!std::all_of(s.begin(), s.end(), [](QChar c) { return Plain(c.unicode()); })) {
        AppendQtJson(s, out);
        return;
    }
    out->push_back('"');
    for (const QChar c : s)
        out->push_back(static_cast<char>(c.unicode()));
    out->push_back('"');
}

void AppendValue(const QJsonValue& v, std::string* out)
{
    switch (v.type()) {
    case QJsonValue::Null: out->append("null"); return;
    case QJsonValue::Bool: out->append(v.toBool() ? "true" : "false"); return;
    case QJsonValue::String: AppendString(v.toString(), out); return;
    case QJsonValue::Double:
        if (AppendPlainDouble(v.toDouble(), out))
            return;
        break;
    default: break;
    }
    AppendQtJson(v, out);
}

void AppendTraffic(const Traffic& t, std::string* out)
{
    out->append("{\"bytes\":");
    AppendDouble(static_cast<double>(t.bytes), out);
    out->append(",\"frames\":");
    AppendInt(t.frames, out);
    out->append(",\"ms\":");
    AppendDouble(JsonMs(t.ms), out);
    out->push_back('}');
}

// An object built with Qt's classes, written by them but for the usual empty
// one.
void AppendObject(const QJsonObject& o, std::string* out)
{
    if (o.isEmpty())
        out->append("{}");
    else
        AppendQtJson(o, out);
}

// "values" and "ages_ms" by element key, "tags" by tag.
void PutValues(const std::vector<Variable>& vars, const CycleReport& r, QJsonObject* out)
{
    QJsonObject values, tags, ages;
    for (size_t vi = 0; vi < vars.size() && vi < r.values.size(); ++vi) {
        const Variable& v = vars[vi];
        const bool never = r.NeverRead(vi);
        const QJsonValue age = never ? QJsonValue(QJsonValue::Null) : QJsonValue(JsonMs(r.agesMs[vi]));
        QJsonArray all;
        for (size_t i = 0; i < r.values[vi].size(); ++i) {
            const QJsonValue x = never ? QJsonValue(QJsonValue::Null) : ValueJson(v, r.values[vi][i]);
            const QString key = Key(ElementKey(v, static_cast<int>(i)));
            values.insert(key, x);
            ages.insert(key, age);
            all.append(x);
        }
        if (!v.tag.empty())
            tags.insert(Key(v.tag), all.size() == 1 ? all.at(0) : QJsonValue(all));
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

void CycleLineWriter::Plan(const CycleReport& r)
{
    struct Key {
        QString name;
        size_t item;
    };
    std::vector<Key> values, tags, ages;
    const size_t n = std::min(vars_.size(), r.values.size());
    shape_.clear();
    first_.clear();
    size_t items = 0;
    for (size_t vi = 0; vi < n; ++vi) {
        const Variable& v = vars_[vi];
        shape_.push_back(r.values[vi].size());
        first_.push_back(items);
        for (size_t i = 0; i < r.values[vi].size(); ++i) {
            const QString key = QString::fromStdString(ElementKey(v, static_cast<int>(i)));
            values.push_back({key, items++});
            ages.push_back({key, vi});
        }
        if (!v.tag.empty())
            tags.push_back({QString::fromStdString(v.tag), vi});
    }
    const auto order = [](std::vector<Key>& keys, std::vector<Entry>* entries) {
        std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.name < b.name; });
        entries->clear();
        for (size_t k = 0; k < keys.size(); ++k) {
            if (k + 1 < keys.size() && keys[k + 1].name == keys[k].name)
                continue;
            Entry e;
            AppendQtJson(keys[k].name, &e.key);
            e.key.push_back(':');
            e.item = keys[k].item;
            entries->push_back(std::move(e));
        }
    };
    order(values, &values_);
    order(tags, &tags_);
    order(ages, &ages_);
}

void CycleLineWriter::WriteValues(const CycleReport& r)
{
    texts_.clear();
    textEnds_.clear();
    for (size_t vi = 0; vi < shape_.size(); ++vi) {
        const Variable& v = vars_[vi];
        const bool never = r.NeverRead(vi);
        for (const int64_t value : r.values[vi]) {
            if (never)
                texts_.append("null");
            else
                AppendValue(ValueJson(v, value), &texts_);
            textEnds_.push_back(texts_.size());
        }
    }
}

// A tagged variable's value, or for any other count of elements the array of
// them.
void CycleLineWriter::WriteTag(size_t vi, std::string* out) const
{
    const size_t first = first_[vi];
    const size_t count = shape_[vi];
    if (count != 1)
        out->push_back('[');
    for (size_t item = first; item < first + count; ++item) {
        const size_t from = item == 0 ? 0 : textEnds_[item - 1];
        if (item > first)
            out->push_back(',');
        out->append(texts_, from, textEnds_[item] - from);
    }
    if (count != 1)
        out->push_back(']');
}

// The keys in Qt's order: that of CycleJson's and StampedLine's, sorted.
void CycleLineWriter::Write(const CycleReport& r, const Stamp& at, std::string* out)
{
    const size_t n = std::min(vars_.size(), r.values.size());
    bool planned = shape_.size() == n;
    for (size_t vi = 0; planned && vi < n; ++vi)
        planned = shape_[vi] == r.values[vi].size();
    if (!planned)
        Plan(r);
    WriteValues(r);

    out->clear();
    out->append("{\"ages_ms\":{");
    for (size_t k = 0; k < ages_.size(); ++k) {
        if (k > 0)
            out->push_back(',');
        out->append(ages_[k].key);
        const size_t vi = ages_[k].item;
        if (r.NeverRead(vi))
            out->append("null");
        else
            AppendDouble(JsonMs(r.agesMs[vi]), out);
    }
    out->append("},\"blocks\":");
    AppendInt(r.blocks, out);
    out->append(",\"bytes\":");
    AppendDouble(static_cast<double>(r.poll.bytes), out);
    out->append(",\"codes\":");
    AppendObject(CodesJson(r.totals.codes), out);
    out->append(",\"cycle\":");
    AppendDouble(static_cast<double>(r.cycle), out);
    out->append(",\"cycle_ms\":");
    AppendDouble(JsonMs(r.poll.ms), out);
    out->append(r.failedBlocks > 0 ? ",\"degraded\":true" : ",\"degraded\":false");
    out->append(",\"failed\":");
    AppendInt(r.failed, out);
    out->append(",\"failed_blocks\":");
    AppendInt(r.failedBlocks, out);
    out->append(",\"failed_total\":");
    AppendDouble(static_cast<double>(r.totals.failed), out);
    out->append(",\"faults\":");
    AppendObject(FaultsJson(r.totals.faults), out);
    out->append(",\"frames\":");
    AppendInt(r.poll.frames, out);
    out->append(",\"gets\":");
    AppendTraffic(r.gets, out);
    out->append(",\"line\":\"");
    out->append(r.LineState());
    out->push_back('"');
    if (r.failedBlocks && !r.reason.empty()) {
        out->append(",\"reason\":");
        AppendString(r.reason, out);
    }
    out->append(",\"sync_reads_total\":");
    AppendDouble(static_cast<double>(r.totals.syncs), out);
    out->append(",\"t_ms\":");
    AppendDouble(static_cast<double>(at.tMs), out);
    if (!tags_.empty()) {
        out->append(",\"tags\":{");
        for (size_t k = 0; k < tags_.size(); ++k) {
            if (k > 0)
                out->push_back(',');
            out->append(tags_[k].key);
            WriteTag(tags_[k].item, out);
        }
        out->push_back('}');
    }
    out->append(",\"time\":");
    AppendString(at.time, out);
    out->append(",\"values\":{");
    for (size_t k = 0; k < values_.size(); ++k) {
        if (k > 0)
            out->push_back(',');
        out->append(values_[k].key);
        const size_t item = values_[k].item;
        const size_t from = item == 0 ? 0 : textEnds_[item - 1];
        out->append(texts_, from, textEnds_[item] - from);
    }
    out->append("},\"wall_ms\":");
    AppendDouble(JsonMs(r.wallMs), out);
    out->append(",\"writes\":");
    AppendTraffic(r.writes, out);
    out->push_back('}');
}

}  // namespace fxhost

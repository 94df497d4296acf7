#include "Requests.h"
#include "Formats.h"

#include <QJsonObject>

namespace fxhost {

void Requests::WaitForGets()
{
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return run_.Stopped() || !GetsOfUsersLocked(); });
}

bool Requests::GetsOfUsersLocked() const
{
    for (const auto& g : gets_)
        if (!g.second.own)
            return true;
    return false;
}

// A place in the driver's once-read list for the pieces of v: its owner id,
// or 0 when they do not fit beside the *waiting ones.
int Requests::ReserveGet(const Variable& v, int pieces, int* waiting, bool own)
{
    std::lock_guard<std::mutex> lock(mutex_);
    *waiting = onceOutstanding_;
    // The driver adds all pieces of a read or none and returns 0 for none; a
    // get that cannot fit is refused here already, where the pieces waiting
    // are known to name in the message, and its callback never awaited.
    if (pieces > fx_contract::kListLimit - onceOutstanding_)
        return 0;
    const int id = nextGetId_++;
    gets_[id].var = v;
    gets_[id].pieces = pieces;
    gets_[id].own = own;
    onceOutstanding_ += pieces;
    return id;
}

bool Requests::StartOwnRead(const Variable& v)
{
    int waiting = 0;
    const int id = ReserveGet(v, OnceReadPieces(v, opts_.maxUnits), &waiting, true);
    return id != 0 && QueueGet(v, id);
}

int Requests::OwnReadResult()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ownReadResult_;
}

void Requests::StartGet(const Variable& v)
{
    const int pieces = OnceReadPieces(v, opts_.maxUnits);
    int waiting = 0;
    const int id = ReserveGet(v, pieces, &waiting);
    if (id == 0) {
        GetFailed(v, "not queued: it needs " + std::to_string(pieces) + " once-read request(s) of at most " +
                         std::to_string(opts_.maxUnits) + " units, the driver's list holds " +
                         std::to_string(fx_contract::kListLimit) + " and " + std::to_string(waiting) + " are waiting");
        return;
    }
    if (!QueueGet(v, id))
        GetFailed(v, "not queued: AddListOnceReadVar returned 0");
}

// Hands the read with owner id to the driver; false (and forgotten) when it
// was not queued.
bool Requests::QueueGet(const Variable& v, int id)
{
    // One call: the driver queues all pieces under one hold of its list
    // mutex, so the callback comes once, after the last.
    RW_VAR rw;
    rw.ownerKind = kGetOwnerKind;
    rw.ownerId = id;
    rw.accessKind = fx_contract::kAccessRead;
    rw.regType = v.type;
    rw.auxText = QString::fromStdString(v.text);
    rw.regAddr = v.elem;
    rw.regCount = v.RegCount();
    rw.stationNo = opts_.station;
    if (api_.AddListOnceReadVar(&rw) > 0) {
        run_.WorkQueued();
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = gets_.find(id);
        if (it == gets_.end() || it->second.result != 0)
            return true;  // answered already
        onceOutstanding_ -= it->second.pieces;
        gets_.erase(it);
    }
    cv_.notify_all();
    return false;
}

namespace {

// The fields every get event starts with.
QJsonObject GetJson(const Variable& v, int result, const char* status)
{
    QJsonObject o{{QStringLiteral("event"), QStringLiteral("get")},
                  {QStringLiteral("var"), QString::fromStdString(v.Label())},
                  {QStringLiteral("result"), result},
                  {QStringLiteral("status"), QString::fromLatin1(status)}};
    if (!v.tag.empty())
        o.insert(QStringLiteral("tag"), QString::fromStdString(v.tag));
    return o;
}

}  // namespace

void Requests::GetFailed(const Variable& v, const std::string& why)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++totals_.getsFailed;
    }
    if (sink_.get) {
        sink_.get(v, false, QByteArray());
        return;
    }
    QJsonObject json = GetJson(v, 0, "not queued");
    json.insert(QStringLiteral("why"), QString::fromStdString(why));
    display_.Event("get " + v.TaggedLabel() + ": failed: " + why, json);
}

void Requests::ReportFinishedGets()
{
    std::vector<PendingGet> done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = gets_.begin(); it != gets_.end();) {
            if (it->second.result == 0) {
                ++it;
                continue;
            }
            if (it->second.own) {
                ownReadResult_ = it->second.result;
            } else {
                ++(it->second.result == fx_contract::kCallbackDone ? totals_.getsDone : totals_.getsFailed);
                done.push_back(it->second);
            }
            it = gets_.erase(it);
        }
    }
    if (done.empty())
        return;
    cv_.notify_all();
    for (const PendingGet& g : done) {
        const Variable& v = g.var;
        if (sink_.get) {
            QByteArray bytes;
            if (g.result == fx_contract::kCallbackDone)
                api_.GetRegisterData(v.type, v.elem, opts_.station, &bytes, v.RegCount());
            sink_.get(v, g.result == fx_contract::kCallbackDone, bytes);
            continue;
        }
        if (g.result == fx_contract::kCallbackDone) {
            QByteArray bytes;
            api_.GetRegisterData(v.type, v.elem, opts_.station, &bytes, v.RegCount());
            const std::vector<int64_t> vals = DecodeValues(v, bytes);
            QJsonObject json = GetJson(v, fx_contract::kCallbackDone, "done");
            json.insert(QStringLiteral("values"), ValuesJson(v, vals));
            display_.Event("get " + v.TaggedLabel() + " = " + JoinValues(v, vals), json);
        } else {
            ReportGivenUp(g);
        }
    }
}

// What the get's failed exchanges showed and what to check, with the
// driver's result and DataCom's code.
void Requests::ReportGivenUp(const PendingGet& g)
{
    QJsonObject json = GetJson(g.var, g.result, "given up");
    json.insert(QStringLiteral("code"), g.code);
    std::string text = "given up by the driver";
    if (!g.faults.Empty()) {
        text = TallyText(g.faults, opts_);
        PutFaults(g.faults, &json);
    }
    json.insert(QStringLiteral("reason"), QString::fromStdString(text));
    text += " (callback result " + std::to_string(g.result);
    if (g.code)
        text += ", code " + std::to_string(g.code);
    display_.Event("get " + g.var.TaggedLabel() + ": failed: " + text + ")", json);
}

void Requests::ReportUnfinishedGets()
{
    std::vector<Variable> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& g : gets_)
            if (!g.second.own)
                left.push_back(g.second.var);
    }
    for (const Variable& v : left) {
        if (sink_.get)
            sink_.get(v, false, QByteArray());
        else
            display_.Event("get " + v.TaggedLabel() + ": unfinished when the run ended", GetJson(v, 0, "unfinished"));
    }
}

}  // namespace fxhost

#include "Replay.h"

#include "FxCapture.h"
#include "SerialLine.h"
#include "common/FxFrame.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace fxsim {

namespace {

fxserial::Settings SettingsOf(const fxcap::Line& l)
{
    fxserial::Settings s;
    s.baud = l.baud;
    s.dataBits = l.dataBits;
    s.parity = l.parity;
    s.stopBits = l.stopBits;
    return s;
}

QByteArray BytesOf(const std::string& s) { return QByteArray(s.data(), static_cast<int>(s.size())); }

}  // namespace

bool Replay::Load(const std::string& path, std::string* error)
{
    fxcap::Reader reader;
    if (!reader.Open(path, error))
        return false;
    std::unordered_map<uint32_t, size_t> byExchange;
    fxcap::Record r;
    while (reader.Next(&r)) {
        if (r.direction == fxcap::Direction::Request) {
            const fxserial::Settings line = SettingsOf(r.line);
            Recorded q;
            q.request = BytesOf(r.bytes);
            q.timeUs = r.timeUs;
            q.startNs = line.TransferNs(q.request.size());
            byExchange[r.exchange] = recorded_.size();
            recorded_.push_back(std::move(q));
            continue;
        }
        const auto at = byExchange.find(r.exchange);
        if (r.direction != fxcap::Direction::Reply || at == byExchange.end())
            continue;
        Recorded& q = recorded_[at->second];
        const int64_t charNs = SettingsOf(r.line).CharNs();
        // When bytes seen at the record's time began, after the request's end.
        auto startOf = [&](int chars) {
            return std::max<int64_t>(0, (r.timeUs - q.timeUs) * 1000 - q.startNs - chars * charNs);
        };
        switch (static_cast<fxcap::ReplyKind>(r.kind)) {
        case fxcap::ReplyKind::Reply:
        case fxcap::ReplyKind::Cut:
            q.parts.push_back({BytesOf(r.bytes), r.arg1 >= 0 ? int64_t{r.arg1} * 1000 : startOf(1), false});
            q.acknowledged = r.bytes.size() == 1 && r.bytes[0] == fx::ACK;
            break;
        case fxcap::ReplyKind::Stale:
            q.parts.push_back({QByteArray(r.arg1, kFiller), startOf(1), false});
            break;
        case fxcap::ReplyKind::Late:
            // Bytes that came after the request: discarded while the line
            // was resynchronised or brought back in step.
            if (r.arg2 == static_cast<int32_t>(fxcap::LatePlace::InResync) ||
                r.arg2 == static_cast<int32_t>(fxcap::LatePlace::InSync))
                q.parts.push_back({QByteArray(r.arg1, kFiller), startOf(r.arg1), false});
            else
                lateNotReplayed_ += r.arg1;
            break;
        default:
            break;
        }
    }
    if (!reader.Error().empty()) {
        *error = path + ": " + reader.Error();
        return false;
    }
    for (size_t i = 0; i < recorded_.size(); ++i)
        unused_[recorded_[i].request].push_back(i);
    return true;
}

// Requests are taken from the stream by the model's own framing; a frame
// that is no request is answered (refused) by the model.
void Replay::Feed(FxController& model, const char* bytes, int n, std::vector<Part>* out)
{
    model.TakeFrames(bytes, n, [&](const QByteArray& frame, bool) { Answer(model, frame, out); });
}

void Replay::Answer(FxController& model, const QByteArray& request, std::vector<Part>* out)
{
    const auto it = unused_.find(request);
    if (it != unused_.end() && !it->second.empty()) {
        const Recorded& r = recorded_[it->second.front()];
        it->second.pop_front();
        ++matched_;
        if (r.acknowledged)
            model.Answer(request);
        out->insert(out->end(), r.parts.begin(), r.parts.end());
        return;
    }
    ++unmatched_;
    std::fprintf(stderr, "fxsim: replay: request %s is not in the recording (or asked more often): answered from memory\n",
                 request.toHex(' ').constData());
    const FxController::Delivery d = model.Exchange(request, FxController::Fault::None);
    if (!d.bytes.isEmpty())
        out->push_back({d.bytes, 0, true});
}

void Replay::PrintSummary() const
{
    size_t unasked = 0;
    for (const auto& [request, left] : unused_)
        unasked += left.size();
    std::fprintf(stderr,
                 "fxsim: replay: %lld request(s) answered from the recording, %lld not in it (answered from "
                 "memory), %zu recorded request(s) never asked; %lld late byte(s) before a request not replayed\n",
                 matched_, unmatched_, unasked, lateNotReplayed_);
}

}  // namespace fxsim

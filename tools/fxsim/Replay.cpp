#include "Replay.h"

#include "FxCapture.h"
#include "SerialLine.h"
#include "common/FxFrame.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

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

// A line fxsim can run, so that its character time is a sane number; the
// reason otherwise.
std::string LineFault(const fxserial::Settings& s)
{
    if (!fxserial::IsSupportedBaud(s.baud))
        return "baud " + std::to_string(s.baud) + " is not one of " + fxserial::SupportedBauds();
    if (s.dataBits < 7 || s.dataBits > 8 || (s.parity != 'N' && s.parity != 'E' && s.parity != 'O') ||
        s.stopBits < 1 || s.stopBits > 2)
        return "framing " + std::to_string(s.dataBits) + "/" + std::to_string(static_cast<unsigned char>(s.parity)) +
               "/" + std::to_string(s.stopBits) + " is not 7 or 8 data bits, parity N, E or O, 1 or 2 stop bits";
    return {};
}

QByteArray BytesOf(const std::string& s) { return QByteArray(s.data(), static_cast<int>(s.size())); }

}  // namespace

bool Replay::TakeSession(const std::string& json, std::string* error)
{
    const QJsonObject session = QJsonDocument::fromJson(BytesOf(json)).object();
    const QJsonObject line = session.value(QStringLiteral("line")).toObject();
    if (!line.isEmpty()) {
        fxserial::Settings s;
        s.baud = line.value(QStringLiteral("baud")).toInt();
        s.dataBits = line.value(QStringLiteral("data_bits")).toInt();
        const QString parity = line.value(QStringLiteral("parity")).toString();
        s.parity = parity.size() == 1 ? parity.at(0).toLatin1() : '?';
        s.stopBits = line.value(QStringLiteral("stop_bits")).toInt();
        *error = LineFault(s);
        if (!error->empty())
            return false;
        recording_.hasLine = true;
        recording_.line = s;
    }
    const QJsonObject options = session.value(QStringLiteral("options")).toObject();
    const QJsonValue scan = options.value(QStringLiteral("scan_ms"));
    if (scan.isDouble()) {
        recording_.hasScan = true;
        recording_.scanMs = std::max(0, std::min(10000, scan.toInt()));
        recording_.scanJitterMs =
            std::max(0, std::min(10000, options.value(QStringLiteral("scan_jitter_ms")).toInt()));
    }
    const QString tool = session.value(QStringLiteral("tool")).toString();
    if (!tool.isEmpty())
        recording_.tool = (tool + QLatin1Char(' ') + session.value(QStringLiteral("version")).toString()).trimmed().toStdString();
    return true;
}

bool Replay::Load(const std::string& path, std::string* error)
{
    fxcap::Reader reader;
    if (!reader.Open(path, error))
        return false;
    auto refuse = [&](const std::string& why, const char* next = " (not a recording fxhost made, or damaged)") {
        *error = path + ": " + reader.Where() + ": " + why + next;
        return false;
    };
    std::unordered_map<uint32_t, size_t> byExchange;
    fxcap::Record r;
    long packets = 0;
    while (reader.Next(&r)) {
        if (++packets > kMaxPackets)
            return refuse("more than " + std::to_string(kMaxPackets) + " packets, more than fxsim replays",
                          ": record a shorter run (fxhost --cycles or --duration) to replay");
        if (r.direction == fxcap::Direction::Note) {
            std::string why;
            if (r.kind == static_cast<uint8_t>(fxcap::NoteKind::Session) && !TakeSession(r.bytes, &why))
                return refuse("the session's line: " + why);
            continue;
        }
        const fxserial::Settings line = SettingsOf(r.line);
        const std::string lineFault = LineFault(line);
        if (!lineFault.empty())
            return refuse(lineFault);
        if (!recording_.hasLine) {
            recording_.hasLine = true;
            recording_.line = line;
        }
        if (r.direction == fxcap::Direction::Request) {
            Request q;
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
        const auto kind = static_cast<fxcap::ReplyKind>(r.kind);
        const bool discarded = kind == fxcap::ReplyKind::Stale || kind == fxcap::ReplyKind::Late;
        if (discarded && (r.arg1 < 0 || r.arg1 > kMaxLateBytes))
            return refuse(std::to_string(r.arg1) + " bytes discarded in one record, not 0.." +
                          std::to_string(kMaxLateBytes));
        if (!discarded && r.arg1 < -1)
            return refuse("turnaround " + std::to_string(r.arg1) + " us");
        Request& q = recorded_[at->second];
        const int64_t charNs = line.CharNs();
        // When bytes seen at the record's time began, after the request's end.
        auto startOf = [&](int chars) {
            return std::max<int64_t>(0, (r.timeUs - q.timeUs) * 1000 - q.startNs - chars * charNs);
        };
        auto filler = [&](int chars) {
            fillerBytes_ += chars;
            return fillerBytes_ <= kMaxFillerBytes;
        };
        switch (kind) {
        case fxcap::ReplyKind::Reply:
        case fxcap::ReplyKind::Cut:
            q.parts.push_back({BytesOf(r.bytes), r.arg1 >= 0 ? int64_t{r.arg1} * 1000 : startOf(1), false});
            q.acknowledged = r.bytes.size() == 1 && r.bytes[0] == fx::ACK;
            if (r.arg1 >= 0)
                recording_.turnaroundsUs.push_back(r.arg1);
            break;
        case fxcap::ReplyKind::Stale:
            if (!filler(r.arg1))
                return refuse("more than " + std::to_string(kMaxFillerBytes) + " late bytes in all");
            q.parts.push_back({QByteArray(r.arg1, kFiller), startOf(1), false});
            break;
        case fxcap::ReplyKind::Late:
            // Bytes that came after the request: discarded while the line
            // was resynchronised or brought back in step.
            if (r.arg2 == static_cast<int32_t>(fxcap::LatePlace::InResync) ||
                r.arg2 == static_cast<int32_t>(fxcap::LatePlace::InSync)) {
                if (!filler(r.arg1))
                    return refuse("more than " + std::to_string(kMaxFillerBytes) + " late bytes in all");
                q.parts.push_back({QByteArray(r.arg1, kFiller), startOf(r.arg1), false});
            } else {
                lateNotReplayed_ += r.arg1;
            }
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
    std::sort(recording_.turnaroundsUs.begin(), recording_.turnaroundsUs.end());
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
        const Request& r = recorded_[it->second.front()];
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

void Replay::PrintSummary(uint64_t overflow) const
{
    size_t unasked = 0;
    for (const auto& [request, left] : unused_)
        unasked += left.size();
    const std::string notSent =
        overflow ? ", " + std::to_string(overflow) + " replies not sent (host not reading)" : std::string();
    std::fprintf(stderr,
                 "fxsim: replay: %lld frames: %lld answered from the recording, %lld not in it (answered from "
                 "memory), %zu recorded request(s) never asked; %lld late byte(s) before a request not "
                 "replayed%s\n",
                 matched_ + unmatched_, matched_, unmatched_, unasked, lateNotReplayed_, notSent.c_str());
}

}  // namespace fxsim

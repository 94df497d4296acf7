#include "Failures.h"

#include "FrameTrace.h"

#include "common/BlockForm.h"
#include "common/FxFrame.h"

#include <algorithm>
#include <cctype>

namespace fxhost {

namespace {

std::string LineOptions(const Options& opts)
{
    return "--baud/--parity/--data-bits/--stop-bits (now " + opts.line.Text() + ")";
}

// The give-up codes of DataCom (docs/return-codes.md): a base code for what
// failed plus the owner kind, 0 to 11.
struct GiveUpCodes {
    int first;
    int last;
    const char* word;     // for counts
    const char* meaning;  // for the event that tells of it
};
constexpr GiveUpCodes kGiveUpCodes[] = {
    {11, 22, "bad reply", "check failed: a bad frame or sum, or a refusal (NAK)"},
    {41, 52, "no reply", "no reply"},
    {71, 82, "wrong length", "wrong length: a refusal (NAK) or a reply cut off"},
};

const GiveUpCodes* GiveUpCodesOf(int rc)
{
    for (const GiveUpCodes& c : kGiveUpCodes)
        if (rc >= c.first && rc <= c.last)
            return &c;
    return nullptr;
}

// The word for a DataCom result; the owner kind is left out.
std::string CodeWord(int rc)
{
    if (rc == fx_contract::kDataComRepeat)
        return "retried";
    const GiveUpCodes* c = GiveUpCodesOf(rc);
    return c ? c->word : "code " + std::to_string(rc);
}

}  // namespace

std::string CodeMeaning(int32_t rc)
{
    const GiveUpCodes* c = GiveUpCodesOf(rc);
    return c ? c->meaning : "given up";
}

Fault ClassifyReply(const QByteArray& reply, int expected)
{
    if (reply.isEmpty())
        return Fault::NoReply;
    if (reply.size() == 1 && reply.at(0) == fx::NAK)
        return Fault::Nak;
    if (reply.at(0) == fx::STX && reply.size() < expected && !reply.contains(fx::ETX))
        return Fault::Cut;
    return Fault::Garbled;
}

std::string FaultWord(Fault f)
{
    switch (f) {
    case Fault::NoReply: return "no reply";
    case Fault::Nak: return "NAK";
    case Fault::Cut: return "cut off";
    case Fault::Garbled: return "garbled";
    case Fault::None: break;
    }
    return "none";
}

std::string FaultKey(const std::string& word)
{
    std::string key = word;
    for (char& c : key)
        c = c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

FaultSeen FaultOf(const QByteArray& frame, const QString& regType, bool sent, const QByteArray& reply, int expected)
{
    FaultSeen f;
    f.fault = ClassifyReply(reply, expected);
    f.blockBytes = BlockBytes(frame);
    f.registers = BlockElements(frame, regType);
    const fx::RegisterType* t = fx::FindRegisterType(regType);
    if (f.blockBytes >= 0 && t)
        f.blockUnits = f.blockBytes / fx::WireBytesPerUnit(*t);
    f.received = reply.size();
    f.expected = expected;
    const char cmd = frame.size() > 1 && frame.at(0) == fx::STX ? frame.at(1) : 0;
    const bool changes = cmd == fx::CMD_WRITE || cmd == fx::CMD_FORCE_ON || cmd == fx::CMD_FORCE_OFF;
    f.mayHaveChanged = sent && changes && f.fault != Fault::Nak;
    return f;
}

namespace {

std::string TimesText(int times)
{
    if (times <= 0)
        return std::string();
    return times == 1 ? " once" : " " + std::to_string(times) + " times";
}

std::string ExistText(const std::string& registers)
{
    const bool several = registers.find("..") != std::string::npos;
    return "check that " + registers + (several ? " exist" : " exists") + " on this controller";
}

// A NAK to a block of several units may be its size, whatever the block:
// half of it is the next size to try, and a block beyond what most
// controllers take goes down to that at once. A block of one unit can only
// name registers the controller may not have.
std::string NakAdvice(const FaultSeen& f)
{
    const std::string bytes = "a block of " + std::to_string(f.blockBytes) + " bytes";
    if (f.blockUnits > 1) {
        const int fitting = std::max(1, f.blockUnits * kControllerBlockLimit / f.blockBytes);
        if (f.blockBytes > kControllerBlockLimit)
            return ": " + bytes + " is more than most controllers take, try --max-units " +
                   std::to_string(std::min(f.blockUnits / 2, fitting));
        const std::string tryUnits = "try --max-units " + std::to_string(f.blockUnits / 2);
        return ": " + bytes + " may be more than this controller takes: " + tryUnits +
               (f.registers.empty() ? std::string() : ", or " + ExistText(f.registers));
    }
    return f.registers.empty() ? std::string() : ": " + ExistText(f.registers);
}

}  // namespace

std::string FaultAdvice(const FaultSeen& f, const Options& opts)
{
    const std::string times = TimesText(f.times);
    switch (f.fault) {
    case Fault::NoReply:
        return "no reply" + times + ": check the controller's power, the cable, the port (" + opts.port + ") and " +
               LineOptions(opts);
    case Fault::Nak:
        return "refused by the controller (NAK)" + times + NakAdvice(f);
    case Fault::Cut:
        return "reply cut off (" + std::to_string(f.received) + " of " + std::to_string(f.expected) + " bytes)" +
               times + ": check --timeout and " + LineOptions(opts);
    case Fault::Garbled:
        return "garbled replies (bad sum or framing)" + times + ": check the line settings " + LineOptions(opts) +
               " against the controller's";
    case Fault::None: break;
    }
    return "given up";
}

void FaultTally::Add(const FaultSeen& f)
{
    if (f.fault == Fault::None)
        return;
    FaultSeen& s = seen[static_cast<size_t>(f.fault)];
    const int times = s.times + 1;
    s = f;
    s.times = times;
    last = f.fault;
    mayHaveChanged = mayHaveChanged || f.mayHaveChanged;
}

std::string TallyText(const FaultTally& t, const Options& opts)
{
    std::string s;
    for (const FaultSeen& f : t.seen)
        if (f.fault != Fault::None)
            s += (s.empty() ? "" : "; ") + FaultAdvice(f, opts);
    return s;
}

void PutFaults(const FaultTally& t, QJsonObject* json)
{
    QJsonObject counts;
    for (const FaultSeen& f : t.seen)
        if (f.fault != Fault::None)
            counts.insert(QString::fromStdString(FaultKey(FaultWord(f.fault))), f.times);
    json->insert(QStringLiteral("fault"), QString::fromStdString(FaultKey(FaultWord(t.last))));
    json->insert(QStringLiteral("faults"), counts);
}

std::string CodesText(const std::map<int, long long>& codes)
{
    // Codes of one word (a base code and its owner kinds) add up.
    std::map<std::string, long long> words;
    std::string s;
    for (const auto& kv : codes)
        words[CodeWord(kv.first)] += kv.second;
    for (const char* w : {"retried", "no reply", "bad reply", "wrong length"}) {
        auto it = words.find(w);
        if (it == words.end())
            continue;
        s += (s.empty() ? "" : ", ") + it->first + " " + std::to_string(it->second);
        words.erase(it);
    }
    for (const auto& kv : words)
        s += (s.empty() ? "" : ", ") + kv.first + " " + std::to_string(kv.second);
    return s.empty() ? "none" : s;
}

}  // namespace fxhost

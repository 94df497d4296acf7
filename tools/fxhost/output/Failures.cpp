#include "Failures.h"

#include "common/FxFrame.h"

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

std::string FaultAdvice(const FaultSeen& f, const Options& opts)
{
    switch (f.fault) {
    case Fault::NoReply:
        return "no reply: check the controller's power, the cable, the port (" + opts.port + ") and " +
               LineOptions(opts);
    case Fault::Nak:
        if (f.blockBytes > kControllerBlockLimit)
            return "refused by the controller (NAK): a block of " + std::to_string(f.blockBytes) +
                   " bytes is more than most controllers take, try --max-units 32";
        return "refused by the controller (NAK)";
    case Fault::Cut:
        return "reply cut off (" + std::to_string(f.received) + " of " + std::to_string(f.expected) +
               " bytes): check --timeout and " + LineOptions(opts);
    case Fault::Garbled:
        return "garbled replies (bad sum or framing): check the line settings " + LineOptions(opts) +
               " against the controller's";
    case Fault::None: break;
    }
    return "given up";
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

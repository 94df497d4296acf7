#include "InStep.h"

#include "common/BlockForm.h"
#include "common/FxFrame.h"
#include "common/RegisterTable.h"

#include <algorithm>
#include <string>

namespace fxhost {

namespace {

// A sync read stays short: it is sent after every failure.
constexpr int kSyncMaxBytes = 64;

bool IsHexChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

SyncRead MakeSync(fx::RegId id, int count)
{
    const fx::RegisterType& t = fx::kRegisterTypes[static_cast<int>(id)];
    SyncRead s;
    s.type = t.name;
    s.count = fx::BlocksOfBytes(t) ? 8 * count : count;
    s.dataBytes = static_cast<int>(fx::BlockBytes(t, count));  // count in units: registers, relay bytes
    s.replyLen = fx::DataReplyLen(s.dataBytes);
    fx::BuildReadFrame(s.frame, fx::AddressField(fx::BlockAddress(t, 0)), fx::CountField(s.dataBytes));
    const int last = fx::BlocksOfBytes(t) ? 8 * count - 1 : count - 1;
    s.what = std::string(t.name) + "0.." + t.name + std::to_string(last);
    return s;
}

}  // namespace

std::vector<SyncRead> SyncReadChoices(int maxUnits)
{
    std::vector<SyncRead> all;
    const int words = std::min(fx::WordsPerFrame(maxUnits), kSyncMaxBytes / 2);
    for (int n = 1; n <= words; ++n)
        all.push_back(MakeSync(fx::RegId::D, n));
    const int bytes = std::min(fx::BitBytesPerFrame(maxUnits), kSyncMaxBytes);
    for (int n = 1; n <= bytes; ++n)
        all.push_back(MakeSync(fx::RegId::M, n));
    // One read a length, the shortest first; registers before relays.
    std::stable_sort(all.begin(), all.end(), [](const SyncRead& a, const SyncRead& b) { return a.replyLen < b.replyLen; });
    all.erase(std::unique(all.begin(), all.end(),
                          [](const SyncRead& a, const SyncRead& b) { return a.replyLen == b.replyLen; }),
              all.end());
    return all;
}

LineStep::LineStep(int maxUnits) : choices_(SyncReadChoices(maxUnits)) {}

void LineStep::Owe(int replyLen) { owed_.push_back(replyLen); }

const SyncRead* LineStep::NextSync()
{
    for (const SyncRead& s : choices_) {
        if (std::find(owed_.begin(), owed_.end(), s.replyLen) != owed_.end())
            continue;
        Owe(s.replyLen);
        awaited_ = s.replyLen;
        return &s;
    }
    return nullptr;
}

void LineStep::Matched(int replyLen)
{
    const auto first = std::find(owed_.begin(), owed_.end(), replyLen);
    if (first != owed_.end())
        owed_.erase(owed_.begin(), first + 1);
}

int FindFramedReply(const char* bytes, int n, int len)
{
    if (len < fx::DataReplyLen(1))
        return -1;
    for (int i = 0; i + len <= n; ++i) {
        if (bytes[i] != fx::STX || bytes[i + len - 3] != fx::ETX)
            continue;
        const char* data = bytes + i + 1;
        if (std::all_of(data, data + len - 4, IsHexChar) && fx::SumFollowsEtx(bytes + i, len - 3))
            return i;
    }
    return -1;
}

void SyncScanner::Drop(const char* bytes, int n)
{
    discarded_ += n;
    replies_ += std::count_if(bytes, bytes + n, [](char c) { return c == fx::STX || c == fx::ACK || c == fx::NAK; });
}

bool SyncScanner::Feed(const char* bytes, int n)
{
    if (first_.size() < len_)
        first_.append(bytes, std::min(n, len_ - first_.size()));
    window_.append(bytes, n);
    if (at_ >= 0)
        return true;
    at_ = FindFramedReply(window_.constData(), window_.size(), len_);
    if (at_ >= 0) {
        Drop(window_.constData(), at_);
        window_.remove(0, at_);
        at_ = 0;
        return true;
    }
    // A reply can begin only in the last len - 1 bytes.
    const int keep = std::min(window_.size(), len_ - 1);
    Drop(window_.constData(), window_.size() - keep);
    window_.remove(0, window_.size() - keep);
    return false;
}

void SyncScanner::Finish()
{
    Drop(window_.constData(), window_.size());
    window_.clear();
    at_ = -1;
}

QByteArray SyncScanner::Take()
{
    if (at_ < 0)
        return QByteArray();
    QByteArray reply = window_.left(len_);
    const QByteArray rest = window_.mid(len_);
    window_.clear();
    at_ = -1;
    Feed(rest.constData(), rest.size());
    return reply;
}

}  // namespace fxhost

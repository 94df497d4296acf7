#include "FxController.h"

#include "common/FxFrame.h"

#include <algorithm>
#include <cmath>

namespace fxsim {

namespace {

// Device bytes of one word element: words lie in device memory as in the
// host value format, least significant byte first.
uint32_t WordBytes(const fx::RegisterType& t)
{
    const bool word = t.kind == fx::ElemKind::Word16 || t.kind == fx::ElemKind::Word32;
    return word ? static_cast<uint32_t>(fx::HostBytesPerElement(t.kind)) : 0u;
}

// Bits of one D register, the word a D_bit element lies in.
int BitsPerDataWord() { return 8 * fx::HostBytesPerElement(fx::ElemKind::Word16); }

struct Range {
    uint32_t first;
    uint32_t end;  // one past the last
};

// Device ranges derived from the register table: bytes of block reads and
// writes, and bit addresses of forces.
struct DeviceRanges {
    Range block[13];
    int blockCount = 0;
    Range force[13];
    int forceCount = 0;

    DeviceRanges()
    {
        for (const fx::RegisterType& t : fx::kRegisterTypes) {
            // D_bit has no bytes of its own: they are D's.
            const uint32_t bytes = t.kind == fx::ElemKind::Bit ? static_cast<uint32_t>(t.capacity + 7) / 8
                                                               : WordBytes(t) * static_cast<uint32_t>(t.capacity);
            if (bytes > 0)
                block[blockCount++] = {t.readBase, t.readBase + bytes};
            if (t.kind == fx::ElemKind::Bit && t.forceBase >= 0)
                force[forceCount++] = {static_cast<uint32_t>(t.forceBase),
                                       static_cast<uint32_t>(t.forceBase + t.capacity)};
        }
    }
};

const DeviceRanges& Ranges()
{
    static const DeviceRanges ranges;
    return ranges;
}

bool BlockValid(uint32_t address, uint32_t n)
{
    const DeviceRanges& r = Ranges();
    for (int i = 0; i < r.blockCount; ++i) {
        if (address >= r.block[i].first && address + n <= r.block[i].end)
            return true;
    }
    return false;
}

bool ForceValid(uint32_t bitAddress)
{
    const DeviceRanges& r = Ranges();
    for (int i = 0; i < r.forceCount; ++i) {
        if (bitAddress >= r.force[i].first && bitAddress < r.force[i].end)
            return true;
    }
    return false;
}

const fx::RegisterType* TypeOf(fx::RegId id)
{
    for (const fx::RegisterType& t : fx::kRegisterTypes) {
        if (t.id == id)
            return &t;
    }
    return nullptr;
}

// Strict request character: "0"-"9", "A"-"F" only.
int StrictHex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Value of count hex characters at p, or -1 when one is not a hex digit.
int HexField(const char* p, int count)
{
    int v = 0;
    for (int i = 0; i < count; ++i) {
        const int d = StrictHex(p[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Framing of a complete request of its command's length: STX, ETX, the sum.
bool FramedRequest(const QByteArray& f, int len)
{
    return f.size() == len && fx::IsFramed(f.constData(), len);
}

// Whether a reply would pass a host's data-frame or ACK check.
bool PassesCheck(const QByteArray& r)
{
    return r.size() == 1 ? r.at(0) == fx::ACK : fx::IsDataReply(r.constData(), r.size());
}

}  // namespace

const char* FxController::FaultName(Fault f)
{
    switch (f) {
    case Fault::None: return "none";
    case Fault::Drop: return "drop";
    case Fault::CorruptOne: return "corrupt";
    case Fault::CorruptMany: return "corrupt-many";
    case Fault::Truncate: return "truncate";
    case Fault::Nak: return "nak";
    case Fault::Late: return "late";
    case Fault::DropRequest: return "drop-request";
    case Fault::CorruptRequest: return "corrupt-request";
    }
    return "?";
}

FxController::FxController() : mem_(kMemoryBytes, 0)
{
    frame_.reserve(fx::WriteFrameLen(255));  // the longest request
    SetFaults(FaultRates(), 0);
}

void FxController::ClearMemory()
{
    std::fill(mem_.begin(), mem_.end(), uint8_t(0));
}

// ---- element access -------------------------------------------------------

namespace {

// Where a bit device lives in the byte memory: its byte and its bit there.
// False for a type that is no bit device or an element outside its range.
bool BitPlace(const fx::RegisterType* t, int element, uint32_t& byte, int& bit)
{
    if (!t || element < 0 || element >= t->capacity)
        return false;
    if (t->kind == fx::ElemKind::Bit) {
        byte = t->readBase + static_cast<uint32_t>(element) / 8;
        bit = element % 8;
        return true;
    }
    if (t->kind == fx::ElemKind::DBit) {
        const int wordBits = BitsPerDataWord();
        const int offset = element % wordBits;
        byte = t->readBase + static_cast<uint32_t>(wordBits / 8) * static_cast<uint32_t>(element / wordBits) +
               static_cast<uint32_t>(offset / 8);
        bit = offset % 8;
        return true;
    }
    return false;
}

}  // namespace

bool FxController::GetBit(fx::RegId type, int element) const
{
    uint32_t byte = 0;
    int bit = 0;
    if (!BitPlace(TypeOf(type), element, byte, bit))
        return false;
    return (mem_[byte] >> bit) & 1;
}

void FxController::SetBit(fx::RegId type, int element, bool on)
{
    uint32_t byte = 0;
    int bit = 0;
    if (!BitPlace(TypeOf(type), element, byte, bit))
        return;
    if (on)
        mem_[byte] = static_cast<uint8_t>(mem_[byte] | (1u << bit));
    else
        mem_[byte] = static_cast<uint8_t>(mem_[byte] & ~(1u << bit));
}

namespace {

// Where a word element lives: its first byte and its width. False for a type
// that is no word type or an element outside its range.
bool WordPlace(const fx::RegisterType* t, int element, uint32_t& at, uint32_t& width)
{
    if (!t || element < 0 || element >= t->capacity)
        return false;
    width = WordBytes(*t);
    at = t->readBase + width * static_cast<uint32_t>(element);
    return width > 0;
}

}  // namespace

uint32_t FxController::GetWord(fx::RegId type, int element) const
{
    uint32_t at = 0, width = 0;
    if (!WordPlace(TypeOf(type), element, at, width))
        return 0;
    uint32_t v = 0;
    for (uint32_t i = width; i-- > 0;)
        v = (v << 8) | mem_[at + i];
    return v;
}

void FxController::SetWord(fx::RegId type, int element, uint32_t value)
{
    uint32_t at = 0, width = 0;
    if (!WordPlace(TypeOf(type), element, at, width))
        return;
    for (uint32_t i = 0; i < width; ++i)
        mem_[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// ---- request frames -------------------------------------------------------

QByteArray FxController::Refuse()
{
    ++stats_.naks;
    return QByteArray(1, fx::NAK);
}

QByteArray FxController::Answer(const QByteArray& frame)
{
    ++stats_.frames;
    if (frame.size() < fx::kForceFrameLen || frame.at(0) != fx::STX)
        return Refuse();
    const char* p = frame.constData();
    const char cmd = p[1];
    if (cmd == fx::CMD_READ || cmd == fx::CMD_WRITE) {
        if (frame.size() < fx::kReadFrameLen)
            return Refuse();
        const int address = HexField(p + 2, 4);
        const int n = HexField(p + 6, 2);
        if (address < 0 || n <= 0)
            return Refuse();
        if (!FramedRequest(frame, cmd == fx::CMD_READ ? fx::kReadFrameLen : fx::WriteFrameLen(n)))
            return Refuse();
        if (n > maxBlockBytes_ || !BlockValid(static_cast<uint32_t>(address), static_cast<uint32_t>(n)))
            return Refuse();
        if (cmd == fx::CMD_READ)
            return AnswerRead(static_cast<uint16_t>(address), n);
        return AnswerWrite(frame, static_cast<uint16_t>(address), n);
    }
    if (cmd == fx::CMD_FORCE_ON || cmd == fx::CMD_FORCE_OFF) {
        if (!FramedRequest(frame, fx::kForceFrameLen))
            return Refuse();
        const int low = HexField(p + 2, 2);
        const int high = HexField(p + 4, 2);
        if (low < 0 || high < 0)
            return Refuse();
        const uint32_t bitAddress = static_cast<uint32_t>(high << 8 | low);
        if (!ForceValid(bitAddress))
            return Refuse();
        return AnswerForce(cmd == fx::CMD_FORCE_ON, static_cast<uint16_t>(bitAddress));
    }
    return Refuse();
}

QByteArray FxController::AnswerRead(uint16_t address, int n)
{
    ++stats_.reads;
    QByteArray reply(fx::DataReplyLen(n), '\0');
    char* r = reply.data();
    r[0] = fx::STX;
    for (int i = 0; i < n; ++i)
        fx::PutHexByte(r + 1 + 2 * i, mem_[static_cast<uint32_t>(address) + static_cast<uint32_t>(i)]);
    const int etx = 1 + 2 * n;
    r[etx] = fx::ETX;
    fx::PutSum(reply, etx);
    return reply;
}

QByteArray FxController::AnswerWrite(const QByteArray& frame, uint16_t address, int n)
{
    const char* p = frame.constData() + 8;
    for (int i = 0; i < n; ++i) {
        if (HexField(p + 2 * i, 2) < 0)
            return Refuse();
    }
    for (int i = 0; i < n; ++i)
        mem_[static_cast<uint32_t>(address) + static_cast<uint32_t>(i)] = static_cast<uint8_t>(HexField(p + 2 * i, 2));
    ++stats_.writes;
    return QByteArray(1, fx::ACK);
}

QByteArray FxController::AnswerForce(bool on, uint16_t bitAddress)
{
    ++stats_.forces;
    const uint32_t byte = bitAddress / 8u;
    const unsigned mask = 1u << (bitAddress % 8u);
    mem_[byte] = static_cast<uint8_t>(on ? (mem_[byte] | mask) : (mem_[byte] & ~mask));
    return QByteArray(1, fx::ACK);
}

// ---- faults ---------------------------------------------------------------

void FxController::SetFaults(const FaultRates& rates, uint32_t seed)
{
    auto clamp = [](double v) { return std::isfinite(v) ? (v < 0 ? 0.0 : (v > 1 ? 1.0 : v)) : 0.0; };
    FaultRates r;
    r.drop = clamp(rates.drop);
    r.corruptOne = clamp(rates.corruptOne);
    r.corruptMany = clamp(rates.corruptMany);
    r.truncate = clamp(rates.truncate);
    r.nak = clamp(rates.nak);
    r.late = clamp(rates.late);
    r.dropRequest = clamp(rates.dropRequest);
    r.corruptRequest = clamp(rates.corruptRequest);
    const double total =
        r.drop + r.corruptOne + r.corruptMany + r.truncate + r.nak + r.late + r.dropRequest + r.corruptRequest;
    if (total > 1) {
        r.drop /= total;
        r.corruptOne /= total;
        r.corruptMany /= total;
        r.truncate /= total;
        r.nak /= total;
        r.late /= total;
        r.dropRequest /= total;
        r.corruptRequest /= total;
    }
    rates_ = r;
    rng_ = 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(seed) << 17) ^ seed;
}

// splitmix64: small, fast and the same sequence everywhere for a seed.
uint64_t FxController::NextRandom()
{
    uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double FxController::NextUnit()
{
    return static_cast<double>(NextRandom() >> 11) * (1.0 / 9007199254740992.0);
}

int FxController::NextBelow(int n)
{
    return n <= 1 ? 0 : static_cast<int>(NextRandom() % static_cast<uint64_t>(n));
}

// Changes `changes` distinct bytes (fewer when the reply is shorter). The
// result never passes a host's reply check: should the changes happen to
// form another valid reply, the last changed byte is changed once more, and
// a valid reply that differs in one byte from another valid one cannot exist.
void FxController::Corrupt(QByteArray& bytes, int changes)
{
    const int size = bytes.size();
    if (size == 0) return;
    if (changes > size) changes = size;
    const QByteArray original = bytes;
    int picked[4] = {-1, -1, -1, -1};
    for (int k = 0; k < changes; ++k) {
        int at = NextBelow(size);
        for (bool clash = true; clash;) {
            clash = false;
            for (int j = 0; j < k; ++j) {
                if (picked[j] == at) {
                    at = (at + 1) % size;
                    clash = true;
                }
            }
        }
        picked[k] = at;
        bytes[at] = static_cast<char>(static_cast<uint8_t>(original.at(at)) ^ static_cast<uint8_t>(1 + NextBelow(255)));
    }
    if (PassesCheck(bytes)) {
        const int at = picked[changes - 1];
        const uint8_t was = static_cast<uint8_t>(original.at(at));
        const uint8_t valid = static_cast<uint8_t>(bytes.at(at));
        uint8_t v = static_cast<uint8_t>(NextBelow(256));
        while (v == was || v == valid)
            ++v;
        bytes[at] = static_cast<char>(v);
    }
}

FxController::Delivery FxController::Exchange(const QByteArray& frame)
{
    // One draw picks the fault. The request faults come first and add no
    // draw while their rates are 0.
    const double u = NextUnit();
    const double steps[] = {rates_.dropRequest, rates_.corruptRequest, rates_.drop, rates_.corruptOne,
                            rates_.corruptMany, rates_.truncate, rates_.nak, rates_.late};
    const Fault kinds[] = {Fault::DropRequest, Fault::CorruptRequest, Fault::Drop, Fault::CorruptOne,
                           Fault::CorruptMany, Fault::Truncate, Fault::Nak, Fault::Late};
    Fault fault = Fault::None;
    double edge = 0;
    for (int i = 0; i < 8; ++i) {
        edge += steps[i];
        if (steps[i] > 0 && u < edge) {
            fault = kinds[i];
            break;
        }
    }
    return Exchange(frame, fault);
}

FxController::Delivery FxController::Exchange(const QByteArray& frame, Fault fault)
{
    Delivery d;
    d.fault = fault;
    switch (fault) {
    case Fault::DropRequest:
        break;
    case Fault::CorruptRequest:
        d.bytes = Receive(DamageRequest(frame));
        break;
    default:
        d.bytes = Answer(frame);
        break;
    }
    switch (d.fault) {
    case Fault::None:
    case Fault::Late:
    case Fault::DropRequest:
    case Fault::CorruptRequest:
        break;
    case Fault::Drop:
        d.bytes.clear();
        break;
    case Fault::CorruptOne:
        Corrupt(d.bytes, 1);
        break;
    case Fault::CorruptMany:
        Corrupt(d.bytes, 2 + NextBelow(3));
        break;
    case Fault::Truncate:
        // A one-byte reply has no shorter non-empty prefix: it is lost.
        if (d.bytes.size() < 2) {
            d.bytes.clear();
            d.fault = Fault::Drop;
        } else {
            d.bytes.truncate(1 + NextBelow(d.bytes.size() - 1));
        }
        break;
    case Fault::Nak:
        d.bytes = QByteArray(1, fx::NAK);
        break;
    }
    ++stats_.faults[static_cast<int>(d.fault)];
    return d;
}

// The replacement is never STX: an STX inside the frame would start a new
// frame from the bytes after it, and the tail of a write's data can be a
// valid request of its own. Any other single change is caught: a changed
// STX makes the whole frame stray bytes, a changed command, byte count or
// ETX breaks the layout, and any other changed byte breaks the sum (a byte
// changes by less than 256, the sum is taken modulo 256).
QByteArray FxController::DamageRequest(const QByteArray& frame)
{
    QByteArray bytes = frame;
    if (bytes.isEmpty())
        return bytes;
    const int at = NextBelow(bytes.size());
    const int was = static_cast<uint8_t>(bytes.at(at));
    const int stx = static_cast<uint8_t>(fx::STX);
    // The v-th value of 0..255 without the excluded ones, in ascending order.
    const int low = std::min(was, stx);
    const int high = std::max(was, stx);
    int v = NextBelow(low == high ? 255 : 254);
    if (v >= low) ++v;
    if (low != high && v >= high) ++v;
    bytes[at] = static_cast<char>(v);
    return bytes;
}

// What the controller makes of bytes arriving from the line, answered
// without faults; the replies run together as the host would read them.
QByteArray FxController::Receive(const QByteArray& bytes)
{
    QByteArray replies;
    receivingDamaged_ = true;
    FeedImpl(bytes.constData(), bytes.size(), [&replies](Delivery&& d) { replies += d.bytes; });
    receivingDamaged_ = false;
    return replies;
}

// ---- byte stream ----------------------------------------------------------

// The frame is taken out of frame_ before take runs: a damaged request fed
// back through Receive starts from an empty frame.
void FxController::TakeFrames(const char* bytes, int n, const FrameTaker& take)
{
    if (!bytes) return;
    for (int i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (frame_.isEmpty()) {
            if (c == fx::STX)
                frame_.append(c);
            else
                ++stats_.discarded;
            continue;
        }
        if (c == fx::STX) {
            // A new frame starts inside this one: the broken one goes, and
            // the STX starts the next.
            const QByteArray broken = frame_;
            frame_ = QByteArray(1, c);
            frameLen_ = 0;
            take(broken, false);
            continue;
        }
        frame_.append(c);
        const int have = frame_.size();
        if (have == 2) {
            if (c == fx::CMD_READ) frameLen_ = fx::kReadFrameLen;
            else if (c == fx::CMD_FORCE_ON || c == fx::CMD_FORCE_OFF) frameLen_ = fx::kForceFrameLen;
            else if (c == fx::CMD_WRITE) frameLen_ = 0;
            else frameLen_ = -1;
        } else if (have == 8 && frame_.at(1) == fx::CMD_WRITE) {
            const int count = HexField(frame_.constData() + 6, 2);
            frameLen_ = count < 0 ? -1 : fx::WriteFrameLen(count);
        }
        if (frameLen_ < 0 || (frameLen_ > 0 && have == frameLen_)) {
            const QByteArray request = frame_;
            const bool whole = frameLen_ > 0;
            frame_.clear();
            frameLen_ = 0;
            take(request, whole);
        }
    }
}

template <typename Sink>
void FxController::FeedImpl(const char* bytes, int n, Sink&& sink)
{
    TakeFrames(bytes, n, [&](const QByteArray& request, bool whole) {
        if (!whole) {
            ++stats_.frames;
            sink(Delivery{Refuse(), Fault::None});
        } else {
            sink(receivingDamaged_ ? Delivery{Answer(request), Fault::None} : Exchange(request));
        }
    });
}

void FxController::Feed(const char* bytes, int n, QList<QByteArray>& replies)
{
    FeedImpl(bytes, n, [&replies](Delivery&& d) {
        if (!d.bytes.isEmpty())
            replies.append(d.bytes);
    });
}

void FxController::Feed(const char* bytes, int n, QList<Delivery>& deliveries)
{
    FeedImpl(bytes, n, [&deliveries](Delivery&& d) { deliveries.append(d); });
}

void FxController::DropPartialFrame()
{
    frame_.clear();
    frameLen_ = 0;
}

// ---- scan -----------------------------------------------------------------

// Devices by element number: SM and SD element 13 are SM8013 and SD8013,
// 32CV element 0 is 32CV200.
void FxController::Scan(int elapsedMs)
{
    if (elapsedMs <= 0) return;
    const uint64_t before = scanMs_;
    scanMs_ += static_cast<uint64_t>(elapsedMs);
    auto ticks = [&](uint64_t period) { return scanMs_ / period - before / period; };
    using fx::RegId;

    const uint64_t quarter = ticks(250);
    const uint32_t xBase = TypeOf(RegId::X)->readBase;
    mem_[xBase] = static_cast<uint8_t>(mem_[xBase] + quarter);

    const uint32_t tv = (GetWord(RegId::TV, 0) + static_cast<uint32_t>(ticks(100) % 100)) % 100;
    SetWord(RegId::TV, 0, tv);
    SetBit(RegId::T, 0, tv >= 50);

    // The counters wrap at their word width, as the stored word does.
    const uint64_t halves = ticks(500);
    SetWord(RegId::CV, 0, GetWord(RegId::CV, 0) + static_cast<uint32_t>(halves));
    SetBit(RegId::C, 0, GetWord(RegId::CV, 0) % 20 >= 10);
    SetWord(RegId::CV32, 0, GetWord(RegId::CV32, 0) + static_cast<uint32_t>(halves * 100000u));

    SetBit(RegId::SM, 0, true);
    SetBit(RegId::SM, 13, (scanMs_ / 500) % 2 == 1);
    const uint64_t seconds = scanMs_ / 1000;
    SetWord(RegId::SD, 13, static_cast<uint32_t>(seconds % 60));
    SetWord(RegId::SD, 14, static_cast<uint32_t>(seconds / 60 % 60));
    SetWord(RegId::SD, 15, static_cast<uint32_t>(seconds / 3600 % 24));
}

}  // namespace fxsim

#include "FrameTrace.h"

#include "Formats.h"
#include "Variables.h"
#include "common/BlockForm.h"
#include "common/FxFrame.h"

#include <cstdio>
#include <vector>

namespace fxhost {

namespace {

// Fields of a request after STX and the command character.
constexpr int kAddressAt = 2;  // block read/write: four characters, MSN first
constexpr int kCountAt = 6;    // block read/write: two characters
constexpr int kDataAt = 8;     // block write data, two characters a byte
constexpr int kBitAt = 2;      // force: low byte then high byte

using fx::RegisterType;

// The device the entry's type names: "D_bit" entries read and write "D".
const RegisterType* HintedDevice(const QString& hint)
{
    const RegisterType* t = fx::FindRegisterType(hint);
    return t && t->kind == fx::ElemKind::DBit ? &fx::kRegisterTypes[static_cast<int>(fx::RegId::D)] : t;
}

// Of the devices whose range holds an address, the hinted one; else the
// narrowest, since C and SM lie inside the address ranges of M.
template <typename Range>
const RegisterType* DeviceAt(int address, const QString& hint, Range range)
{
    const RegisterType* hinted = HintedDevice(hint);
    const RegisterType* best = nullptr;
    int bestSpan = 0;
    for (const RegisterType& d : fx::kRegisterTypes) {
        if (d.kind == fx::ElemKind::DBit)
            continue;
        int first = 0, span = 0;
        if (!range(d, &first, &span) || address < first || address >= first + span)
            continue;
        if (&d == hinted)
            return &d;
        if (!best || span < bestSpan) {
            best = &d;
            bestSpan = span;
        }
    }
    return best;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Value of `digits` hex characters at `at`, -1 when any is no hex digit.
int HexAt(const QByteArray& f, int at, int digits)
{
    if (at < 0 || at + digits > f.size())
        return -1;
    int v = 0;
    for (int i = 0; i < digits; ++i) {
        int d = HexDigit(f.at(at + i));
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

std::string Fmt(const char* fmt, int a) { char b[64]; std::snprintf(b, sizeof b, fmt, a); return b; }

std::string ElementText(const RegisterType& d, int n) { return d.name + WrittenNumber(d, n); }

// The device range a block address and byte count cover.
std::string BlockRange(int address, int nBytes, const QString& hint, const RegisterType** found)
{
    const RegisterType* dev = DeviceAt(address, hint, [](const RegisterType& d, int* first, int* span) {
        *first = d.readBase;
        *span = fx::CapacityUnits(d) * fx::WireBytesPerUnit(d);
        return true;
    });
    *found = dev;
    if (!dev)
        return "no device range";
    const int per = fx::WireBytesPerUnit(*dev);
    const int first = fx::AddrOfUnit(*dev, (address - dev->readBase) / per);
    const int count = fx::AddrOfUnit(*dev, nBytes / per);
    if (count <= 1)
        return ElementText(*dev, first);
    return ElementText(*dev, first) + ".." + ElementText(*dev, first + count - 1);
}

std::string ForceTarget(int bitAddress, const QString& hint)
{
    const RegisterType* dev = DeviceAt(bitAddress, hint, [](const RegisterType& d, int* first, int* span) {
        *first = d.forceBase;
        *span = d.capacity;
        return d.forceBase >= 0;
    });
    return dev ? ElementText(*dev, bitAddress - dev->forceBase) : "no device";
}

}  // namespace

std::string CharText(char c)
{
    const auto u = static_cast<uint8_t>(c);
    if (u >= 0x20 && u < 0x7F)
        return std::string(1, c);
    char b[8];
    std::snprintf(b, sizeof b, "<%02X>", u);
    return b;
}

namespace {

// Sum of [1, etx] against the two characters after it.
std::string SumText(const QByteArray& f, int etx)
{
    if (etx + 2 >= f.size())
        return "sum missing";
    const unsigned sum = fx::FrameSum(f.constData(), 1, etx);
    const int got = HexAt(f, etx + 1, 2);
    if (got == static_cast<int>(sum))
        return "sum " + Fmt("%02X", static_cast<int>(sum)) + " good";
    return "sum " + CharText(f.at(etx + 1)) + CharText(f.at(etx + 2)) + " bad (should be " +
           Fmt("%02X", static_cast<int>(sum)) + ")";
}

// Data bytes from hex characters [from, from + 2n).
std::vector<int> DataBytes(const QByteArray& f, int from, int n)
{
    std::vector<int> bytes;
    for (int i = 0; i < n; ++i)
        bytes.push_back(HexAt(f, from + 2 * i, 2));
    return bytes;
}

std::string DataText(const std::vector<int>& bytes, const RegisterType* dev)
{
    std::string s;
    const size_t shown = bytes.size() > 16 ? 16 : bytes.size();
    for (size_t i = 0; i < shown; ++i) {
        s += i ? " " : "";
        s += bytes[i] < 0 ? "??" : Fmt("%02X", bytes[i]);
    }
    if (bytes.size() > shown)
        s += " ...";
    // Word devices: the values as well, low byte first.
    if (dev && !fx::BlocksOfBytes(*dev)) {
        const int per = fx::WireBytesPerUnit(*dev);
        std::string vals;
        int count = 0;
        for (size_t i = 0; i + per <= bytes.size() && count < 8; i += per, ++count) {
            unsigned long v = 0;
            bool ok = true;
            for (int k = per - 1; k >= 0; --k) {
                ok = ok && bytes[i + k] >= 0;
                v = (v << 8) | static_cast<unsigned>(bytes[i + k] & 0xFF);
            }
            vals += count ? " " : "";
            vals += ok ? DefaultValueText(*dev, static_cast<uint32_t>(v)) : "?";
        }
        if (!vals.empty())
            s += " = " + vals + (bytes.size() / per > 8 ? " ..." : "");
    }
    return s;
}

std::string Raw(const QByteArray& f)
{
    std::string s;
    for (int i = 0; i < f.size() && i < 24; ++i)
        s += (i ? " " : "") + Fmt("%02X", static_cast<uint8_t>(f.at(i)));
    if (f.size() > 24)
        s += " ...";
    return s;
}

}  // namespace

std::string RawBytes(const QByteArray& f)
{
    std::string hex, text;
    for (int i = 0; i < f.size(); ++i) {
        const auto c = static_cast<uint8_t>(f.at(i));
        hex += (i ? " " : "") + Fmt("%02X", c);
        text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    return hex + " | " + text;
}

int BlockBytes(const QByteArray& f)
{
    if (f.size() < 2 || f.at(0) != fx::STX || (f.at(1) != fx::CMD_READ && f.at(1) != fx::CMD_WRITE))
        return -1;
    return HexAt(f, kCountAt, 2);
}

std::string BlockElements(const QByteArray& f, const QString& hint)
{
    const int n = BlockBytes(f);
    const int address = HexAt(f, kAddressAt, 4);
    if (n < 0 || address < 0)
        return std::string();
    const RegisterType* dev = nullptr;
    const std::string range = BlockRange(address, n, hint, &dev);
    return dev ? range : std::string();
}

std::string DescribeRequest(const QByteArray& f, const QString& hint)
{
    const std::string size = " [" + std::to_string(f.size()) + " bytes]";
    if (f.size() < 2 || f.at(0) != fx::STX)
        return "send: not a frame: " + Raw(f) + size;
    const char cmd = f.at(1);
    if (cmd == fx::CMD_READ || cmd == fx::CMD_WRITE) {
        const bool read = cmd == fx::CMD_READ;
        const int address = HexAt(f, kAddressAt, 4);
        const int n = HexAt(f, kCountAt, 2);
        if (address < 0 || n < 0)
            return std::string("send: malformed ") + (read ? "read" : "write") + " frame: " + Raw(f) + size;
        const RegisterType* dev = nullptr;
        const std::string range = BlockRange(address, n, hint, &dev);
        std::string s = std::string("send: ") + (read ? "block read " : "block write ") + range + " (address " +
                        Fmt("%04X", address) + ", " + std::to_string(n) + (n == 1 ? " byte)" : " bytes)");
        // The sum's two characters follow the ETX.
        const int etx = (read ? fx::kReadFrameLen : fx::WriteFrameLen(n)) - 3;
        if (!read)
            s += ", data " + DataText(DataBytes(f, kDataAt, n), dev);
        if (etx >= f.size() || f.at(etx) != fx::ETX)
            return s + ", ETX missing" + size;
        return s + ", " + SumText(f, etx) + size;
    }
    if (cmd == fx::CMD_FORCE_ON || cmd == fx::CMD_FORCE_OFF) {
        const int lo = HexAt(f, kBitAt, 2);
        const int hi = HexAt(f, kBitAt + 2, 2);
        if (lo < 0 || hi < 0)
            return "send: malformed force frame: " + Raw(f) + size;
        const int bit = (hi << 8) | lo;
        std::string s = std::string("send: force ") + (cmd == fx::CMD_FORCE_ON ? "on " : "off ") +
                        ForceTarget(bit, hint) + " (bit address " + Fmt("%04X", bit) + ")";
        const int etx = fx::kForceFrameLen - 3;
        if (f.size() <= etx || f.at(etx) != fx::ETX)
            return s + ", ETX missing" + size;
        return s + ", " + SumText(f, etx) + size;
    }
    return "send: unknown command '" + CharText(cmd) + "': " + Raw(f) + size;
}

std::string DescribeReply(const QByteArray& r, int expected, const QString& hint)
{
    const std::string size = " [" + std::to_string(r.size()) + " of " + std::to_string(expected) + " bytes]";
    if (r.isEmpty())
        return "recv: nothing (time-out)" + size;
    if (r.size() == 1) {
        if (r.at(0) == fx::ACK)
            return "recv: ACK" + size;
        if (r.at(0) == fx::NAK)
            return "recv: NAK (the controller refused the frame)" + size;
        return "recv: one byte " + Fmt("%02X", static_cast<uint8_t>(r.at(0))) + ", neither ACK nor NAK" + size;
    }
    if (r.at(0) != fx::STX)
        return "recv: no STX: " + Raw(r) + size;
    int etx = -1;
    for (int i = 1; i < r.size(); ++i) {
        if (r.at(i) == fx::ETX) {
            etx = i;
            break;
        }
    }
    if (etx < 0)
        return "recv: data without ETX: " + Raw(r) + size;
    const int n = (etx - 1) / 2;
    std::string s = "recv: data " + std::to_string(n) + (n == 1 ? " byte: " : " bytes: ") +
                    DataText(DataBytes(r, 1, n), HintedDevice(hint));
    if ((etx - 1) % 2)
        s += ", odd character count";
    return s + ", " + SumText(r, etx) + size;
}

}  // namespace fxhost

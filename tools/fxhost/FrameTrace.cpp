#include "FrameTrace.h"

#include <cstdio>
#include <vector>

namespace fxhost {

namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;

enum class Unit { Bit, Word16, Word32 };

struct Device {
    const char* name;  // register type as the user writes it
    int readBase;      // block read/write byte address of element 0
    int forceBase;     // force bit address of element 0, -1 none
    int elements;
    Unit unit;
    int shownOffset;   // written number = element + offset
    bool octal;
};

const Device kDevices[] = {
    {"S", 0x0000, 0x0000, 1000, Unit::Bit, 0, false},
    {"X", 0x0080, -1, 256, Unit::Bit, 0, true},
    {"Y", 0x00A0, 0x0500, 256, Unit::Bit, 0, true},
    {"T", 0x00C0, 0x0600, 256, Unit::Bit, 0, false},
    {"C", 0x01C0, 0x0E00, 256, Unit::Bit, 0, false},
    {"SM", 0x01E0, 0x0F00, 256, Unit::Bit, 8000, false},
    {"M", 0x0100, 0x0800, 8000, Unit::Bit, 0, false},
    {"TV", 0x0800, -1, 256, Unit::Word16, 0, false},
    {"CV", 0x0A00, -1, 200, Unit::Word16, 0, false},
    {"32CV", 0x0C00, -1, 56, Unit::Word32, 200, false},
    {"SD", 0x0E00, -1, 256, Unit::Word16, 8000, false},
    {"D", 0x1000, -1, 8000, Unit::Word16, 0, false},
};

int BytesPer(Unit u) { return u == Unit::Bit ? 0 : (u == Unit::Word16 ? 2 : 4); }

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
    // Checked before any character is read, so a frame cut short gives -1 instead of an access
    // past its end.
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

// fmt must take exactly one int. Callers cast a frame byte to uint8_t first, since a negative char
// would print as FFFFFF80 instead of 80.
std::string Fmt(const char* fmt, int a) { char b[64]; std::snprintf(b, sizeof b, fmt, a); return b; }

std::string ElementText(const Device& d, int n)
{
    char b[32];
    if (d.octal)
        std::snprintf(b, sizeof b, "%s%o", d.name, static_cast<unsigned>(n));
    else
        std::snprintf(b, sizeof b, "%s%d", d.name, n + d.shownOffset);
    return b;
}

std::string NormaliseHint(const QString& hint) { return hint == QLatin1String("D_bit") ? "D" : hint.toStdString(); }

// The device range a block address and byte count cover.
std::string BlockRange(int address, int nBytes, const QString& hint, const Device** found)
{
    const std::string h = NormaliseHint(hint);
    const Device* dev = nullptr;
    for (const Device& d : kDevices) {
        const int span = d.unit == Unit::Bit ? (d.elements + 7) / 8 : d.elements * BytesPer(d.unit);
        if (address >= d.readBase && address < d.readBase + span) {
            if (!dev || h == d.name)
                dev = &d;
            if (h == d.name)
                break;
        }
    }
    *found = dev;
    if (!dev)
        return "no device range";
    int first, count;
    if (dev->unit == Unit::Bit) {
        first = (address - dev->readBase) * 8;
        count = nBytes * 8;
    } else {
        first = (address - dev->readBase) / BytesPer(dev->unit);
        count = nBytes / BytesPer(dev->unit);
    }
    if (count <= 1)
        return ElementText(*dev, first);
    return ElementText(*dev, first) + ".." + ElementText(*dev, first + count - 1);
}

std::string ForceTarget(int bitAddress, const QString& hint)
{
    const std::string h = NormaliseHint(hint);
    const Device* dev = nullptr;
    for (const Device& d : kDevices) {
        if (d.forceBase < 0)
            continue;
        if (bitAddress >= d.forceBase && bitAddress < d.forceBase + d.elements) {
            if (!dev || h == d.name)
                dev = &d;
            if (h == d.name)
                break;
        }
    }
    return dev ? ElementText(*dev, bitAddress - dev->forceBase) : "no device";
}

// Sum of [1, etx] against the two characters after it.
std::string SumText(const QByteArray& f, int etx)
{
    if (etx + 2 >= f.size())
        return "sum missing";
    unsigned sum = 0;
    for (int i = 1; i <= etx; ++i)
        sum += static_cast<uint8_t>(f.at(i));
    sum &= 0xFF;
    const int got = HexAt(f, etx + 1, 2);
    char b[48];
    if (got == static_cast<int>(sum))
        std::snprintf(b, sizeof b, "sum %02X good", sum);
    else
        std::snprintf(b, sizeof b, "sum %c%c bad (should be %02X)", f.at(etx + 1), f.at(etx + 2), sum);
    return b;
}

// Data bytes from hex characters [from, from + 2n).
std::vector<int> DataBytes(const QByteArray& f, int from, int n)
{
    std::vector<int> bytes;
    // An unreadable byte is stored as -1 rather than dropped, so the list keeps n entries and
    // later bytes stay in their units.
    for (int i = 0; i < n; ++i)
        bytes.push_back(HexAt(f, from + 2 * i, 2));
    return bytes;
}

std::string DataText(const std::vector<int>& bytes, const Device* dev)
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
    if (dev && dev->unit != Unit::Bit) {
        const int per = BytesPer(dev->unit);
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
            vals += ok ? std::to_string(v) : "?";
        }
        if (!vals.empty())
            s += " = " + vals + (bytes.size() / per > 8 ? " ..." : "");
    }
    return s;
}

// Shortened hex for frames that could not be taken apart; RawBytes gives the full length.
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

std::string DescribeRequest(const QByteArray& f, const QString& hint)
{
    const std::string size = " [" + std::to_string(f.size()) + " bytes]";
    if (f.size() < 2 || f.at(0) != kStx)
        return "send: not a frame: " + Raw(f) + size;
    const char cmd = f.at(1);
    if (cmd == '0' || cmd == '1') {
        const int address = HexAt(f, 2, 4);
        const int n = HexAt(f, 6, 2);
        if (address < 0 || n < 0)
            return std::string("send: malformed ") + (cmd == '0' ? "read" : "write") + " frame: " + Raw(f) + size;
        const Device* dev = nullptr;
        const std::string range = BlockRange(address, n, hint, &dev);
        std::string s = std::string("send: ") + (cmd == '0' ? "block read " : "block write ") + range +
                        " (address " + Fmt("%04X", address) + ", " + std::to_string(n) + (n == 1 ? " byte)" : " bytes)");
        const int etx = cmd == '0' ? 8 : 8 + 2 * n;
        if (cmd == '1')
            s += ", data " + DataText(DataBytes(f, 8, n), dev);
        if (etx >= f.size() || f.at(etx) != kEtx)
            return s + ", ETX missing" + size;
        return s + ", " + SumText(f, etx) + size;
    }
    if (cmd == '7' || cmd == '8') {
        const int lo = HexAt(f, 2, 2);
        const int hi = HexAt(f, 4, 2);
        if (lo < 0 || hi < 0)
            return "send: malformed force frame: " + Raw(f) + size;
        const int bit = (hi << 8) | lo;
        std::string s = std::string("send: force ") + (cmd == '7' ? "on " : "off ") + ForceTarget(bit, hint) +
                        " (bit address " + Fmt("%04X", bit) + ")";
        if (f.size() <= 6 || f.at(6) != kEtx)
            return s + ", ETX missing" + size;
        return s + ", " + SumText(f, 6) + size;
    }
    return "send: unknown command '" + std::string(1, cmd) + "': " + Raw(f) + size;
}

std::string DescribeReply(const QByteArray& r, int expected, const QString& hint)
{
    const std::string size = " [" + std::to_string(r.size()) + " of " + std::to_string(expected) + " bytes]";
    if (r.isEmpty())
        return "recv: nothing (time-out)" + size;
    if (r.size() == 1) {
        if (r.at(0) == kAck)
            return "recv: ACK" + size;
        if (r.at(0) == kNak)
            return "recv: NAK (the controller refused the frame)" + size;
        return "recv: one byte " + Fmt("%02X", static_cast<uint8_t>(r.at(0))) + ", neither ACK nor NAK" + size;
    }
    if (r.at(0) != kStx)
        return "recv: no STX: " + Raw(r) + size;
    int etx = -1;
    for (int i = 1; i < r.size(); ++i) {
        if (r.at(i) == kEtx) {
            etx = i;
            break;
        }
    }
    if (etx < 0)
        return "recv: data without ETX: " + Raw(r) + size;
    const int n = (etx - 1) / 2;
    const Device* dev = nullptr;
    for (const Device& d : kDevices)
        if (NormaliseHint(hint) == d.name)
            dev = &d;
    std::string s = "recv: data " + std::to_string(n) + (n == 1 ? " byte: " : " bytes: ") + DataText(DataBytes(r, 1, n), dev);
    if ((etx - 1) % 2)
        s += ", odd character count";
    return s + ", " + SumText(r, etx) + size;
}

}  // namespace fxhost

// The line's settings: the baud table, the termios framing they make and
// its read-back, and the line options' spellings and parsers.
#include "LineInternal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <termios.h>

namespace fxserial {

namespace {

struct BaudEntry {
    int baud;
    speed_t code;
};
const BaudEntry kBauds[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},   {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400}, {57600, B57600},
    {115200, B115200}, {230400, B230400},
};

speed_t BaudCode(int baud)
{
    for (const BaudEntry& e : kBauds)
        if (e.baud == baud)
            return e.code;
    return B0;
}

const LineOption kLineOptions[] = {
    {"--baud", ParseBaud},
    {"--parity", ParseParity},
    {"--data-bits", ParseDataBits},
    {"--stop-bits", ParseStopBits},
};

tcflag_t SizeFlag(int bits)
{
    switch (bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

constexpr tcflag_t kFramingMask = CSIZE | PARENB | PARODD | CSTOPB;

void Compose(termios* t, const Settings& s)
{
    cfmakeraw(t);
    t->c_cflag &= ~(kFramingMask | CRTSCTS);
    t->c_cflag |= CLOCAL | CREAD | SizeFlag(s.dataBits);
    if (s.parity != 'N') {
        t->c_cflag |= PARENB;
        if (s.parity == 'O')
            t->c_cflag |= PARODD;
        t->c_iflag |= INPCK;
    }
    if (s.stopBits == 2)
        t->c_cflag |= CSTOPB;
    t->c_iflag &= ~(IXON | IXOFF | IXANY);
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
    cfsetispeed(t, BaudCode(s.baud));
    cfsetospeed(t, BaudCode(s.baud));
}

bool ParseInt(const char* option, const std::string& value, int lo, int hi, int* out, std::string* error)
{
    long long n = 0;
    if (!ParseWholeNumber(option, value, lo, hi, &n, error))
        return false;
    *out = static_cast<int>(n);
    return true;
}

}  // namespace

namespace detail {

bool Apply(int fd, const Settings& s, int* err)
{
    termios t;
    if (tcgetattr(fd, &t) != 0) {
        *err = errno;
        return false;
    }
    Compose(&t, s);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        *err = errno;
        return false;
    }
    termios r;
    if (tcgetattr(fd, &r) != 0) {
        *err = errno;
        return false;
    }
    if ((r.c_cflag & kFramingMask) != (t.c_cflag & kFramingMask) || cfgetospeed(&r) != cfgetospeed(&t)) {
        *err = EINVAL;
        return false;
    }
    return true;
}

bool ReadBack(int fd, Settings* s)
{
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return false;
    const speed_t code = cfgetospeed(&t);
    for (const BaudEntry& e : kBauds) {
        if (e.code != code)
            continue;
        s->baud = e.baud;
        const tcflag_t size = t.c_cflag & CSIZE;
        s->dataBits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
        s->parity = !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
        s->stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
        return true;
    }
    return false;
}

}  // namespace detail

std::string Settings::Text() const
{
    return std::to_string(baud) + " " + std::to_string(dataBits) + parity + std::to_string(stopBits);
}

bool ParseWholeNumber(const std::string& option, const std::string& text, long long lo, long long hi,
                      long long* out, std::string* error)
{
    // Digits only, a '-' first where the range has negatives: strtoll alone
    // would take leading spaces and a '+' as well.
    const size_t first = lo < 0 && !text.empty() && text[0] == '-' ? 1 : 0;
    const bool digits = text.size() > first && std::all_of(text.begin() + static_cast<long>(first), text.end(),
                                                           [](char c) { return c >= '0' && c <= '9'; });
    char* end = nullptr;
    errno = 0;
    const long long v = digits ? std::strtoll(text.c_str(), &end, 10) : 0;
    if (!digits || errno || v < lo || v > hi) {
        *error = option + ": \"" + text + "\" is not a whole number from " + std::to_string(lo) + " to " +
                 std::to_string(hi);
        return false;
    }
    *out = v;
    return true;
}

bool IsSupportedBaud(int baud) { return BaudCode(baud) != B0; }

std::string SupportedBauds()
{
    std::string s;
    for (const BaudEntry& e : kBauds)
        s += (s.empty() ? "" : " ") + std::to_string(e.baud);
    return s;
}

bool ParseBaud(const std::string& value, Settings* s, std::string* error)
{
    int baud = 0;
    if (!ParseInt("--baud", value, 1, 4000000, &baud, error))
        return false;
    if (!IsSupportedBaud(baud)) {
        *error = "--baud: " + std::to_string(baud) + " is not one of " + SupportedBauds();
        return false;
    }
    s->baud = baud;
    return true;
}

bool ParseParity(const std::string& value, Settings* s, std::string* error)
{
    std::string p;
    for (char c : value)
        p += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (p == "n" || p == "none")
        s->parity = 'N';
    else if (p == "e" || p == "even")
        s->parity = 'E';
    else if (p == "o" || p == "odd")
        s->parity = 'O';
    else {
        *error = "--parity: \"" + value + "\" is not N, E or O (none, even, odd)";
        return false;
    }
    return true;
}

bool ParseDataBits(const std::string& value, Settings* s, std::string* error)
{
    return ParseInt("--data-bits", value, 7, 8, &s->dataBits, error);
}

bool ParseStopBits(const std::string& value, Settings* s, std::string* error)
{
    return ParseInt("--stop-bits", value, 1, 2, &s->stopBits, error);
}

const LineOption* FindLineOption(const std::string& name)
{
    for (const LineOption& o : kLineOptions)
        if (name == o.name)
            return &o;
    return nullptr;
}

}  // namespace fxserial

#include "Mismatch.h"

#include <cstdint>
#include <cstdio>

namespace fxsim {

namespace {

// The sender's line as a sequence of bits, idle (1) past its end.
class Wire {
public:
    Wire(const QByteArray& bytes, const fxserial::Settings& s) : bytes_(bytes), s_(s), bits_(s.BitsPerChar()) {}

    int64_t Bits() const { return int64_t{bytes_.size()} * bits_; }

    int Level(int64_t bit) const
    {
        if (bit < 0 || bit >= Bits()) return 1;
        const unsigned data = static_cast<unsigned char>(bytes_[static_cast<int>(bit / bits_)]) &
                              ((1u << s_.dataBits) - 1);
        const int b = static_cast<int>(bit % bits_);
        if (b == 0) return 0;
        if (b <= s_.dataBits) return (data >> (b - 1)) & 1;
        if (b == s_.dataBits + 1 && s_.parity != 'N') return ParityBit(data, s_.parity);
        return 1;
    }

    static int ParityBit(unsigned data, char parity)
    {
        int ones = 0;
        for (; data; data >>= 1) ones += data & 1;
        return (ones & 1) ^ (parity == 'O' ? 1 : 0);
    }

private:
    const QByteArray& bytes_;
    const fxserial::Settings& s_;
    const int bits_;
};

}  // namespace

bool Differ(const fxserial::Settings& a, const fxserial::Settings& b)
{
    return a.baud != b.baud || a.dataBits != b.dataBits || a.parity != b.parity || a.stopBits != b.stopBits;
}

// Time runs in units of 1 / (2 * tx.baud * rx.baud) s, so that every edge of
// the sender (a whole sender bit) and every sample of the receiver (the
// middle of one of its bits) falls on a whole unit.
QByteArray Reframe(const QByteArray& bytes, const fxserial::Settings& tx, const fxserial::Settings& rx)
{
    if (!Differ(tx, rx) || tx.baud <= 0 || rx.baud <= 0) return bytes;
    const Wire wire(bytes, tx);
    const int64_t txBit = 2 * int64_t{rx.baud};  // one sender bit, in units
    const int64_t rxBit = 2 * int64_t{tx.baud};  // one receiver bit
    auto levelAt = [&](int64_t t) { return wire.Level(t / txBit); };
    QByteArray out;
    int64_t bit = 0;  // the sender bit from which the receiver looks for a start
    while (true) {
        // A falling edge: a 0 bit after a 1 (the line idles at 1 before it).
        while (bit < wire.Bits() && !(wire.Level(bit) == 0 && wire.Level(bit - 1) == 1)) ++bit;
        if (bit >= wire.Bits()) break;
        const int64_t edge = bit * txBit;
        auto sample = [&](int k) { return levelAt(edge + k * rxBit + rxBit / 2); };
        if (sample(0) != 0) {  // a glitch, not a start bit
            ++bit;
            continue;
        }
        unsigned data = 0;
        for (int k = 0; k < rx.dataBits; ++k) data |= static_cast<unsigned>(sample(1 + k)) << k;
        int next = 1 + rx.dataBits;
        bool bad = false;
        if (rx.parity != 'N') bad = sample(next++) != Wire::ParityBit(data, rx.parity);
        const int64_t stopAt = edge + next * rxBit + rxBit / 2;
        bad = bad || levelAt(stopAt) == 0;
        out.append(static_cast<char>(bad && rx.parity != 'N' ? 0 : data));
        // The next start is looked for after the stop bit's sample; an edge
        // needs the line high first, which a bad stop bit is not.
        bit = stopAt / txBit + 1;
    }
    return out;
}

void MismatchWatch::Look(const fxserial::Line& line)
{
    fxserial::Settings seen;
    if (mode_ == MismatchMode::Off || !line.PeerSettings(&seen)) return;
    // Against what fxsim's own side runs, so that a pseudo-terminal's forced
    // framing, the same on both sides, does not count as a difference.
    const fxserial::Settings& applied = line.Applied();
    fxserial::Settings host = own_;
    if (seen.baud != applied.baud) host.baud = seen.baud;
    if (seen.dataBits != applied.dataBits) host.dataBits = seen.dataBits;
    if (seen.parity != applied.parity) host.parity = seen.parity;
    if (seen.stopBits != applied.stopBits) host.stopBits = seen.stopBits;
    if (!Differ(host, host_)) return;
    host_ = host;
    if (Active()) {
        std::fprintf(stderr,
                     "fxsim: the host's side of the line is %s, fxsim's %s: %s garbled as on a real line "
                     "(--baud-mismatch off sends them clean)%s\n",
                     host_.Text().c_str(), own_.Text().c_str(),
                     mode_ == MismatchMode::Both ? "requests and replies are" : "replies are",
                     line.Applied().parity == 'N' && own_.parity != 'N'
                         ? "; a pseudo-terminal shows the host's speed, not its framing, taken as fxsim's"
                         : "");
        told_ = true;
    } else if (told_) {
        std::fprintf(stderr, "fxsim: the host's side of the line is %s again, as fxsim's\n", own_.Text().c_str());
        told_ = false;
    }
}

QByteArray MismatchWatch::Received(const QByteArray& bytes) const
{
    return Active() && mode_ == MismatchMode::Both ? Reframe(bytes, host_, own_) : bytes;
}

QByteArray MismatchWatch::Sent(const QByteArray& bytes) const
{
    return Active() ? Reframe(bytes, own_, host_) : bytes;
}

}  // namespace fxsim

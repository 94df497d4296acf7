// What one UART reads of another's characters when the two disagree on
// speed or framing, worked out by hand bit by bit for each row; and the
// host's side of a pseudo-terminal as fxsim sees it.
#include "Mismatch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

fxserial::Settings Line(int baud, int dataBits, char parity)
{
    fxserial::Settings s;
    s.baud = baud;
    s.dataBits = dataBits;
    s.parity = parity;
    s.stopBits = 1;
    return s;
}

QByteArray Bytes(const std::string& s) { return QByteArray(s.data(), static_cast<int>(s.size())); }

TEST(Reframe, ReadsWhatTheReceiversSamplesSee)
{
    const struct {
        const char* what;
        fxserial::Settings tx, rx;
        std::string sent, read;
    } rows[] = {
        {"agreeing ends pass every byte", Line(19200, 7, 'E'), Line(19200, 7, 'E'), "\x02" "0100002" "\x03" "55",
         "\x02" "0100002" "\x03" "55"},
        // A start bit half a receiver bit long is gone by its middle: no
        // character at all.
        {"twice as fast, all ones", Line(19200, 8, 'N'), Line(9600, 8, 'N'), "\xFF\xFF", ""},
        // The receiver's bit 3 lands on the second character's stop bit.
        {"twice as fast, zeros", Line(19200, 7, 'E'), Line(9600, 8, 'N'), std::string("\0\0", 2), "\x08"},
        // Same, read with parity: the parity sample is wrong, so NUL.
        {"twice as fast, with parity", Line(19200, 7, 'E'), Line(9600, 7, 'E'), std::string("\0\0", 2),
         std::string("\0", 1)},
        // STX at half the receiver's speed: each bit sampled twice, the stop
        // sample on a data bit (0): a framing error, NUL with parity.
        {"half as fast, STX", Line(9600, 7, 'E'), Line(19200, 7, 'E'), "\x02", std::string("\0", 1)},
        // Without parity the bits sampled pass, framing error or not.
        {"half as fast, no parity", Line(9600, 8, 'N'), Line(19200, 8, 'N'), std::string("\0", 1),
         std::string("\0", 1)},
        // The same speed, 8N1 read as 7E1: the eighth data bit is taken as
        // parity, right for 'A', wrong for 0xC1.
        {"8N1 read as 7E1", Line(9600, 8, 'N'), Line(9600, 7, 'E'), "A\xC1", std::string("A\0", 2)},
    };
    for (const auto& r : rows)
        EXPECT_EQ(fxsim::Reframe(Bytes(r.sent), r.tx, r.rx), Bytes(r.read)) << r.what;
}

// A slow receiver reads fewer characters than were sent, a fast one about
// as many or more: never the same bytes.
TEST(Reframe, AReplyAtTheWrongSpeedComesOutChanged)
{
    const QByteArray reply = Bytes("\x02" "0000111122223333" "\x03" "C6");
    const QByteArray slow = fxsim::Reframe(reply, Line(19200, 7, 'E'), Line(9600, 7, 'E'));
    const QByteArray fast = fxsim::Reframe(reply, Line(9600, 7, 'E'), Line(19200, 7, 'E'));
    EXPECT_LT(slow.size(), reply.size());
    EXPECT_GE(fast.size(), reply.size());
    EXPECT_NE(slow, reply);
    EXPECT_NE(fast, reply);
    EXPECT_FALSE(slow.contains('\x02'));
}

// The speed a host sets on the slave side is what fxsim reads from its own
// slave fd: a mismatch while they differ, none once the host agrees.
TEST(MismatchWatch, SeesTheSpeedTheHostSetOnAPseudoTerminal)
{
    const fxserial::Settings own = Line(19200, 7, 'E');
    fxserial::Line sim;
    std::string error;
    ASSERT_TRUE(sim.CreatePty(own, &error)) << error;
    fxsim::MismatchWatch watch(fxsim::MismatchMode::Replies, own);
    const QByteArray reply = Bytes("\x02" "0000111122223333" "\x03" "C6");
    for (const int hostBaud : {9600, 19200, 115200}) {
        fxserial::Line host;
        ASSERT_TRUE(host.Open(sim.Path(), Line(hostBaud, 7, 'E'), &error)) << error;
        watch.Look(sim);
        EXPECT_EQ(watch.HostSide().baud, hostBaud);
        EXPECT_EQ(watch.Active(), hostBaud != own.baud) << hostBaud;
        EXPECT_EQ(watch.Sent(reply) == reply, hostBaud == own.baud) << hostBaud;
        // Replies only: the requests pass as sent.
        EXPECT_EQ(watch.Received(reply), reply) << hostBaud;
    }
}

}  // namespace

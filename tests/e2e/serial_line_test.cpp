// The tools' serial line over real pseudo-terminals: one side made with
// CreatePty, as fxsim makes it, the other opened by path, as fxhost opens it;
// and over TCP on the loopback, a listener and a client in this process.
#include "SerialLine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using fxserial::Io;
using fxserial::Line;
using fxserial::Settings;

// ---- the line options -------------------------------------------------------

struct OptionCase {
    const char* name;
    const char* value;
    bool ok;
    // Field() turns this name into the member to compare.
    const char* field;  // "baud" "parity" "data" "stop": the one that changes
    int want;           // its value when ok; the parity letter as a number
    const char* message;  // part of the message when not ok
};

// "+9600" and "12345" fail at different stages: the first is not accepted as a number at all, the
// second is within 1 to 4000000 but is not a listed speed. The two messages differ accordingly.
const OptionCase kOptionCases[] = {
    {"--baud", "300", true, "baud", 300, ""},
    {"--baud", "1800", true, "baud", 1800, ""},
    {"--baud", "230400", true, "baud", 230400, ""},
    {"--baud", "+9600", false, "", 0, "--baud: \"+9600\" is not a whole number from 1 to 4000000"},
    {"--baud", "12345", false, "", 0, "--baud: 12345 is not one of 300 600 1200 1800 2400 4800 9600 19200 38400"},
    {"--baud", "0", false, "", 0, "--baud: \"0\" is not a whole number from 1 to 4000000"},
    {"--baud", "", false, "", 0, "--baud: \"\" is not a whole number"},
    {"--baud", "9600 ", false, "", 0, "is not a whole number"},
    {"--parity", "N", true, "parity", 'N', ""},
    {"--parity", "n", true, "parity", 'N', ""},
    {"--parity", "none", true, "parity", 'N', ""},
    {"--parity", "NONE", true, "parity", 'N', ""},
    {"--parity", "E", true, "parity", 'E', ""},
    {"--parity", "Even", true, "parity", 'E', ""},
    {"--parity", "o", true, "parity", 'O', ""},
    {"--parity", "ODD", true, "parity", 'O', ""},
    {"--parity", "mark", false, "", 0, "--parity: \"mark\" is not N, E or O (none, even, odd)"},
    {"--parity", "", false, "", 0, "--parity: \"\" is not N, E or O"},
    {"--data-bits", "7", true, "data", 7, ""},
    {"--data-bits", "8", true, "data", 8, ""},
    {"--data-bits", "6", false, "", 0, "--data-bits: \"6\" is not a whole number from 7 to 8"},
    {"--stop-bits", "1", true, "stop", 1, ""},
    {"--stop-bits", "2", true, "stop", 2, ""},
    {"--stop-bits", "1.5", false, "", 0, "--stop-bits: \"1.5\" is not a whole number from 1 to 2"},
};

// Reads a setting by the name used in the table. The parity letter comes back as its character
// code, so it compares with 'N', 'E' or 'O' in the want column. A name other than the first three
// yields the stop bits.
int Field(const Settings& s, const std::string& field)
{
    if (field == "baud") return s.baud;
    if (field == "parity") return s.parity;
    if (field == "data") return s.dataBits;
    return s.stopBits;
}

TEST(LineOptions, EachSpellingSetsItsFieldOrNamesTheOption)
{
    for (const OptionCase& c : kOptionCases) {
        SCOPED_TRACE(std::string(c.name) + " \"" + c.value + "\"");
        const fxserial::LineOption* o = fxserial::FindLineOption(c.name);
        ASSERT_NE(o, nullptr);
        Settings s;
        // Kept to show that an option changes its own field and leaves the other three at their
        // defaults.
        const Settings before = s;
        std::string error;
        ASSERT_EQ(o->parse(c.value, &s, &error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(Field(s, c.field), c.want);
            for (const char* other : {"baud", "parity", "data", "stop"}) {
                if (std::string(other) != c.field) {
                    EXPECT_EQ(Field(s, other), Field(before, other)) << other;
                }
            }
        } else {
            // The table holds only part of some messages, so this is a search and not a
            // comparison.
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
            // An error has to stay on one line, whatever the text it quotes.
            EXPECT_EQ(error.find('\n'), std::string::npos);
        }
    }
}

struct NumberCase {
    const char* text;
    long long lo;
    long long hi;
    bool ok;
    long long want;
};

// Whether a minus is allowed depends on the range and not on the value: "-0" is 0 in -5..5 but is
// refused in 0..10. The twenty-digit case is larger than a long long can hold and has to be
// refused, not wrapped or clipped.
TEST(LineOptions, WholeNumbersAreDigitsAloneWithAMinusOnlyWhereTheRangeGoesBelowZero)
{
    const NumberCase cases[] = {
        {"5", 0, 10, true, 5},
        {"0", 0, 10, true, 0},
        {"007", 0, 10, true, 7},
        {"-3", -5, 5, true, -3},
        {"-0", -5, 5, true, 0},
        {"4294967295", 0, 4294967295LL, true, 4294967295LL},
        {" 5", 0, 10, false, 0},
        {"5 ", 0, 10, false, 0},
        {"\t5", 0, 10, false, 0},
        {"5\n", 0, 10, false, 0},
        {"+4", 0, 10, false, 0},
        {"+4", -5, 5, false, 0},
        {"-3", 0, 10, false, 0},
        {"-0", 0, 10, false, 0},
        {"- 3", -5, 5, false, 0},
        {"--3", -5, 5, false, 0},
        {"-", -5, 5, false, 0},
        {"", 0, 10, false, 0},
        {"0x5", 0, 10, false, 0},
        {"5.0", 0, 10, false, 0},
        {"11", 0, 10, false, 0},
        {"-6", -5, 5, false, 0},
        {"99999999999999999999", 0, 10, false, 0},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" in " + std::to_string(c.lo) + ".." + std::to_string(c.hi));
        // -99 lies outside each range in the table, so finding it afterwards proves that a refused
        // text left the result untouched.
        long long n = -99;
        std::string error;
        ASSERT_EQ(fxserial::ParseWholeNumber("--opt", c.text, c.lo, c.hi, &n, &error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(n, c.want);
        } else {
            EXPECT_EQ(n, -99);
            // The whole message is compared here, so the option name, the quoted text and both
            // limits are fixed by this test.
            EXPECT_EQ(error, std::string("--opt: \"") + c.text + "\" is not a whole number from " +
                                 std::to_string(c.lo) + " to " + std::to_string(c.hi));
        }
    }
}

TEST(LineOptions, OnlyTheFourSpellingsAreLineOptions)
{
    for (const char* name : {"--baud", "--parity", "--data-bits", "--stop-bits"}) {
        ASSERT_NE(fxserial::FindLineOption(name), nullptr) << name;
        EXPECT_STREQ(fxserial::FindLineOption(name)->name, name);
    }
    // The match is on the whole spelling: a longer name, a missing dash or a value joined on with
    // "=" finds nothing.
    for (const char* name : {"--bauds", "baud", "-b", "--parity=E", "--port", ""})
        EXPECT_EQ(fxserial::FindLineOption(name), nullptr) << name;
}

TEST(LineOptions, TheBaudTableIsTheOneListed)
{
    EXPECT_EQ(fxserial::SupportedBauds(), "300 600 1200 1800 2400 4800 9600 19200 38400 57600 115200 230400");
    for (int baud : {300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400})
        EXPECT_TRUE(fxserial::IsSupportedBaud(baud)) << baud;
    // 14400 and 28800 lie between listed speeds and 460800 above them, so a mere range check would
    // let them through.
    for (int baud : {0, 110, 14400, 28800, 460800, -9600})
        EXPECT_FALSE(fxserial::IsSupportedBaud(baud)) << baud;
}

TEST(LineOptions, TextAndBitsPerCharacter)
{
    Settings s;
    // A Settings left as constructed is 9600 7E1, which other tests here rely on when they pass
    // Settings().
    EXPECT_EQ(s.Text(), "9600 7E1");
    // One start bit, 7 data bits, one parity bit and one stop bit make 10. Below, 8N2 has no
    // parity bit: 1 + 8 + 2 = 11.
    EXPECT_EQ(s.BitsPerChar(), 10);
    s.parity = 'N';
    s.dataBits = 8;
    s.stopBits = 2;
    EXPECT_EQ(s.Text(), "9600 8N2");
    EXPECT_EQ(s.BitsPerChar(), 11);
}

struct TimingCase {
    int baud;
    int dataBits;
    char parity;
    int stopBits;
    // Start, data, parity if there is one, and stop bits together.
    int bits;
    int64_t chars;
    int64_t ns;  // chars x bits x 1e9 / baud, rounded down
};

// Rounding is done once, on the total. Three characters of 10 bits at 9600 take 30 x 1e9 / 9600 =
// 3125000 ns, whereas three times the rounded 1041666 would give 3124998. The case of a million
// characters has a result that does not fit in 32 bits.
TEST(LineTiming, CharacterTimeFollowsBaudAndFraming)
{
    const TimingCase cases[] = {
        {9600, 7, 'E', 1, 10, 1, 1041666},       {9600, 7, 'E', 1, 10, 3, 3125000},
        {9600, 8, 'N', 1, 10, 64, 66666666},     {9600, 7, 'E', 2, 11, 1, 1145833},
        {9600, 8, 'E', 1, 11, 12, 13750000},     {9600, 8, 'O', 2, 12, 1, 1250000},
        {19200, 7, 'E', 1, 10, 139, 72395833},   {300, 7, 'N', 1, 9, 1, 30000000},
        {115200, 8, 'N', 1, 10, 1, 86805},       {115200, 8, 'N', 1, 10, 520, 45138888},
        {230400, 8, 'E', 2, 12, 1000000, 52083333333}, {9600, 7, 'E', 1, 10, 0, 0},
    };
    for (const TimingCase& c : cases) {
        Settings s;
        s.baud = c.baud;
        s.dataBits = c.dataBits;
        s.parity = c.parity;
        s.stopBits = c.stopBits;
        SCOPED_TRACE(s.Text() + " x" + std::to_string(c.chars));
        EXPECT_EQ(s.BitsPerChar(), c.bits);
        EXPECT_EQ(s.TransferNs(c.chars), c.ns);
        EXPECT_EQ(s.CharNs(), s.TransferNs(1));
    }
}

// ---- a pseudo-terminal, both sides ------------------------------------------

Settings Plain(int baud)
{
    // The stop bits stay at the default of 1, which gives 8N1. That is also the framing a
    // pseudo-terminal falls back to, so tests using it do not depend on what the kernel accepts.
    Settings s;
    s.baud = baud;
    s.dataBits = 8;
    s.parity = 'N';
    return s;
}

// The controller's side made here, the host's side opened by its path.
struct PtyPair {
    // Members are destroyed in reverse order, so the opened side goes first and the made side
    // last.
    Line made;
    Line opened;
    // A constructor cannot use the ASSERT macros, which return from the function. A failure here
    // is recorded and the test goes on with a line that is not open.
    explicit PtyPair(const Settings& s = Plain(9600))
    {
        std::string error;
        EXPECT_TRUE(made.CreatePty(s, &error)) << error;
        EXPECT_TRUE(opened.Open(made.Path(), s, &error)) << error;
    }
};

// ASSERT leaves only this helper, not the test that called it. The caller goes on after a failed
// send and fails again at its own check.
void SendAll(Line& line, const std::string& bytes)
{
    std::string error;
    ASSERT_EQ(line.Send(bytes.data(), static_cast<int>(bytes.size()), 1000, &error), Io::Ok) << error;
}

// Passes -1 as the ending byte, so no byte value cuts the wait short. After a timeout it still
// returns what came, and the caller's comparison then shows how far the data got.
std::string ReceiveExactly(Line& line, int n)
{
    QByteArray got;
    std::string error;
    EXPECT_EQ(line.Receive(&got, n, 2000, -1, &error), Io::Ok) << error;
    return got.toStdString();
}

TEST(SerialLine, BytesCrossAPseudoTerminalBothWays)
{
    PtyPair p;
    EXPECT_TRUE(p.made.IsPty());
    EXPECT_TRUE(p.opened.IsPty());
    EXPECT_EQ(p.opened.Path(), p.made.Path());
    // The literal is split because a hex escape takes in all the hex digits after it: "\x02"
    // directly followed by "00100" would be read as one escape.
    std::string request = "\x02" "00100" "0203" "\x03" "56";
    SendAll(p.opened, request);
    EXPECT_EQ(ReceiveExactly(p.made, static_cast<int>(request.size())), request);
    // Since 7 is odd, i * 7 runs through all 256 byte values in every 256 positions. The block
    // thus holds the control characters that a terminal not in raw mode would swallow or change,
    // such as carriage return, 0x03, 0x11 and 0x13.
    std::string big(3000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    SendAll(p.made, big);
    EXPECT_EQ(ReceiveExactly(p.opened, static_cast<int>(big.size())), big);
}

TEST(SerialLine, ReceiveKeepsWhatCameWhenTheTimeIsUp)
{
    PtyPair p;
    SendAll(p.made, "\x02" "12");
    QByteArray got;
    std::string error;
    // Eight bytes are asked for and three exist. The result is Timeout, but the three stay in the
    // buffer for the caller to look at.
    EXPECT_EQ(p.opened.Receive(&got, 8, 100, -1, &error), Io::Timeout);
    EXPECT_EQ(got, QByteArray("\x02" "12"));
}

TEST(SerialLine, AFirstRefusalByteEndsTheWait)
{
    PtyPair p;
    SendAll(p.made, "\x15");
    QByteArray got;
    std::string error;
    // One byte satisfies a request for eight because it is the ending byte and stands first. Had
    // Receive waited for the rest, it would have ended in Timeout after the full 5000.
    EXPECT_EQ(p.opened.Receive(&got, 8, 5000, 0x15, &error), Io::Ok);
    EXPECT_EQ(got, QByteArray("\x15"));
    // Not first: waited for as any other byte.
    SendAll(p.made, "A\x15");
    got.clear();
    EXPECT_EQ(p.opened.Receive(&got, 4, 100, 0x15, &error), Io::Timeout);
    EXPECT_EQ(got, QByteArray("A\x15"));
}

// A reply written in pieces, pauses between them, read by one Receive. After
// it the line reports a single byte as readable again, whatever Receive did
// to wait for the rest.
struct PiecesCase {
    const char* name;
    std::vector<std::string> pieces;
    // How many bytes Receive is asked for, not how many it gets.
    int want;
    int endOnFirst;
    int timeoutMs;
    Io io;
    std::string got;
    // Far below the 5000 ms timeout of the first two cases, so those can pass only if the bytes
    // themselves ended the wait.
    long long withinMs;  // the Receive returns sooner than this
};

// The whole reply is 1 + 4 + 4 + 3 = 12 bytes, just the number asked for. With 30 ms before each
// piece it takes about 120 ms to arrive, so Receive has to gather it over several arrivals.
const PiecesCase kPiecesCases[] = {
    {"whole reply in pieces", {"\x02", "0012", "AB34", "\x03" "9F"}, 12, 0x15, 5000, Io::Ok, "\x02" "0012AB34\x03" "9F",
     2500},
    {"refusal first", {"\x15"}, 12, 0x15, 5000, Io::Ok, "\x15", 2500},
    {"cut reply", {"\x02", "12"}, 12, 0x15, 400, Io::Timeout, "\x02" "12", 2500},
};

// Plays one case: a thread writes the pieces while this thread sits in a single Receive. It takes
// any two connected lines, so the pseudo-terminal and the TCP tests share it.
void ReceivePieces(Line& writer, Line& reader, const PiecesCase& c)
{
    SCOPED_TRACE(c.name);
    using Clock = std::chrono::steady_clock;
    std::atomic<Clock::rep> firstSent{0};
    std::thread talker([&] {
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            // The time is taken before the send. Taken after it, the reader could already have
            // seen the byte, and a correct firstAt would look too early.
            if (i == 0)
                firstSent = Clock::now().time_since_epoch().count();
            SendAll(writer, c.pieces[i]);
        }
    });
    QByteArray got;
    std::string error;
    const auto began = Clock::now();
    // Starts at the clock's epoch, so the check against firstSent fails if Receive does not set
    // it.
    Clock::time_point firstAt{};
    const Io io = reader.Receive(&got, c.want, c.timeoutMs, c.endOnFirst, &error, &firstAt);
    const auto returned = Clock::now();
    // Joined before the checks and before the next send, so that two threads are not writing to
    // the same line at once.
    talker.join();
    EXPECT_EQ(io, c.io) << error;
    EXPECT_EQ(got.toStdString(), c.got);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returned - began).count(), c.withinMs);
    // Together with the next check this places firstAt between the sending of the first piece and
    // the return of Receive.
    EXPECT_GE(firstAt.time_since_epoch().count(), firstSent.load());
    EXPECT_LE(firstAt, returned);

    SendAll(writer, "x");
    // On Linux a raised VMIN on a terminal, or a raised SO_RCVLOWAT on a socket, makes poll hold
    // back until that many bytes are there. One byte must be enough to wake it again.
    pollfd p{reader.Fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 1000), 1);
    EXPECT_EQ(reader.Drain(), 1);
}

TEST(SerialLine, AReplyInPiecesComesWholeRefusedOrCut)
{
    for (const PiecesCase& c : kPiecesCases) {
        // A new pair for each case, so that bytes left over from one cannot be read in the next.
        PtyPair p;
        ReceivePieces(p.made, p.opened, c);
    }
}

TEST(SerialLine, FirstAtIsLeftAloneWhenNothingCame)
{
    PtyPair p;
    QByteArray got;
    std::string error;
    const std::chrono::steady_clock::time_point unset{};
    auto firstAt = unset;
    // A caller can tell from the untouched value that not even a first byte arrived.
    EXPECT_EQ(p.opened.Receive(&got, 4, 50, -1, &error, &firstAt), Io::Timeout);
    EXPECT_EQ(firstAt, unset);
}

TEST(SerialLine, DrainDropsAndCountsWhatWasNotAskedFor)
{
    PtyPair p;
    SendAll(p.made, std::string(300, 'x'));
    // Gives all 300 bytes time to reach the other side before they are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(p.opened.Drain(), 300);
    QByteArray got;
    std::string error;
    // Shows that the bytes were really removed: a request for a single one now finds nothing.
    EXPECT_EQ(p.opened.Receive(&got, 1, 50, -1, &error), Io::Timeout);
    EXPECT_TRUE(got.isEmpty());
}

TEST(SerialLine, WaitQuietDropsBytesUntilTheLineIsSilent)
{
    PtyPair p;
    // Ten chunks over some 180 ms, more than the quiet time: each one must
    // start the quiet time again for all of them to be dropped here.
    SendAll(p.made, "late");
    // Nine more chunks, 20 ms apart, follow the one already sent.
    std::thread talker([&] {
        for (int i = 1; i < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            SendAll(p.made, "late");
        }
    });
    std::atomic<bool> stop{false};
    long long dropped = 0;
    std::string error;
    // The quiet time is 150 ms. Counted from the start instead of from the last byte, it would end
    // before the last chunks, sent at about 160 and 180 ms, and fewer than 10 x 4 = 40 bytes would
    // be dropped.
    const Io io = p.opened.WaitQuiet(150, 10000, stop, &dropped, &error);
    talker.join();
    EXPECT_EQ(io, Io::Ok) << error;
    EXPECT_EQ(dropped, 40);
}

TEST(SerialLine, WaitQuietGivesUpOnALineThatNeverGoesQuiet)
{
    PtyPair p;
    std::atomic<bool> talking{true};
    // Writes every 5 ms or so, well inside the quiet time of 100, so only the overall limit of 300
    // can end the wait.
    std::thread talker([&] {
        while (talking) {
            SendAll(p.made, "noise");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::atomic<bool> stop{false};
    long long dropped = 0;
    std::string error;
    EXPECT_EQ(p.opened.WaitQuiet(100, 300, stop, &dropped, &error), Io::Timeout);
    EXPECT_GT(dropped, 0);
    // A stop ends the wait too.
    stop = true;
    // The talker is still running, so silence cannot be what ends this call, and its limit is a
    // full minute. Only the stop flag, set beforehand, lets it return early, and it does so as
    // Timeout.
    EXPECT_EQ(p.opened.WaitQuiet(100, 60000, stop, &dropped, &error), Io::Timeout);
    talking = false;
    talker.join();
}

// On Linux, reading the made side fails with EIO once the last user of the other side has closed
// it. A simulator has to outlive its hosts, so the line must report this as Ok with no bytes.
TEST(SerialLine, TheMadeSideKeepsReadingWhileNobodyHasTheOtherOpen)
{
    Line made;
    std::string error;
    ASSERT_TRUE(made.CreatePty(Plain(9600), &error)) << error;
    // The first round reads before any host has opened the line. The second reads after the host
    // of the first has gone out of scope and left.
    for (int round = 0; round < 2; ++round) {
        char buf[16];
        // Starts at -1 so that the 0 below is known to have been written by ReadSome.
        int got = -1;
        EXPECT_EQ(made.ReadSome(buf, sizeof buf, &got, &error), Io::Ok) << error;
        EXPECT_EQ(got, 0);
        Line host;
        ASSERT_TRUE(host.Open(made.Path(), Plain(9600), &error)) << error;
        SendAll(host, "hi");
        EXPECT_EQ(ReceiveExactly(made, 2), "hi");
    }
}

TEST(SerialLine, TheOpenedSideSeesTheMadeSideGo)
{
    PtyPair p;
    p.made.Close();
    QByteArray got;
    std::string error;
    EXPECT_EQ(p.opened.Receive(&got, 8, 2000, -1, &error), Io::Hangup);
    EXPECT_NE(error.find("hung up"), std::string::npos) << error;
    // The message begins with the path, which tells the user which line was lost.
    EXPECT_EQ(error.find(p.opened.Path()), 0u) << error;
}

TEST(SerialLine, SendTimesOutOnALineNobodyReads)
{
    PtyPair p;
    // 1 << 20 is 1048576 bytes, far more than a pseudo-terminal buffers. With no reader, Send gets
    // stuck part of the way and has to give up by its own time limit.
    const std::string block(1 << 20, 'z');
    std::string error;
    EXPECT_EQ(p.opened.Send(block.data(), static_cast<int>(block.size()), 100, &error), Io::Timeout);
    EXPECT_NE(error.find("does not take data"), std::string::npos) << error;
}

// ---- configuration ----------------------------------------------------------

TEST(SerialLine, SettingsAreAppliedRawAndReadBack)
{
    struct Case {
        Settings want;
        speed_t speed;
    };
    Settings twoStop = Plain(1800);
    twoStop.stopBits = 2;
    const Case cases[] = {{Plain(9600), B9600}, {Plain(230400), B230400}, {twoStop, B1800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want.Text());
        PtyPair p(c.want);
        EXPECT_EQ(p.opened.Applied().baud, c.want.baud);
        termios t;
        // Asks the kernel directly, so the checks do not rest on the line's own account of itself.
        ASSERT_EQ(tcgetattr(p.opened.Fd(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        // ICANON would hold bytes back until a newline, ECHO would send them back to the other
        // side, and ISIG would by default turn the 0x03 that ends a frame's data into an
        // interrupt.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        // IXON would take 0x11 and 0x13 out of the data as flow control, and ICRNL would turn a
        // carriage return into a newline.
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
        EXPECT_EQ(t.c_cc[VMIN], 0);
        // What the line runs is what it reports.
        const Settings& a = p.opened.Applied();
        // The framing is compared with Applied and not with what was asked for, because the kernel
        // may have refused that. CSIZE is a mask of several bits, so its value has to be compared
        // as a whole.
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(a.dataBits == 8 ? CS8 : CS7));
        EXPECT_EQ((t.c_cflag & PARENB) != 0, a.parity != 'N');
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, a.stopBits == 2);
    }
}

TEST(SerialLine, APseudoTerminalRunsTheFramingOrSaysItRuns8N1)
{
    // 7E1 and 8O2: some kernels refuse parity or 7 bits on a pseudo-terminal.
    Settings odd = Plain(19200);
    odd.parity = 'O';
    odd.stopBits = 2;
    // Settings() is 9600 7E1 and the other is 19200 8O2, so between them they ask for 7 bits, both
    // kinds of parity and two stop bits.
    for (const Settings& want : {Settings(), odd}) {
        SCOPED_TRACE(want.Text());
        PtyPair p(want);
        const Settings& a = p.opened.Applied();
        // The request is kept as it was made, even when the line runs something else.
        EXPECT_EQ(p.opened.Requested().Text(), want.Text());
        EXPECT_EQ(a.baud, want.baud);
        const std::string& note = p.opened.Note();
        EXPECT_EQ(note.find(p.opened.Path() + " is a pseudo-terminal"), 0u) << note;
        // Which branch runs depends on the kernel, and both are correct. What matters is that
        // Applied and Note agree with each other.
        if (a.Text() == want.Text()) {
            EXPECT_NE(note.find(want.Text() + " applied"), std::string::npos) << note;
        } else {
            // Only the framing falls back; the speed asked for is kept, as in "19200 8N1".
            EXPECT_EQ(a.Text(), std::to_string(want.baud) + " 8N1");
            EXPECT_NE(note.find("refused " + want.Text()), std::string::npos) << note;
            EXPECT_NE(note.find("running it 8N1"), std::string::npos) << note;
        }
    }
}

TEST(SerialLine, OpenNamesWhatIsWrongWithTheDevice)
{
    struct Case {
        const char* path;
        const char* message;
    };
    // "/dev/null" can be opened but is no terminal, so it gets past the open and fails the check
    // after it. The other two fail in the open itself, and the system's reason that follows the
    // colon is left out of the comparison.
    const Case cases[] = {
        {"/dev/fx-no-such-port", "/dev/fx-no-such-port: cannot open the port: "},
        {"/dev/null", "/dev/null: not a terminal device (a serial port or pseudo-terminal is needed)"},
        {"/", "/: cannot open the port: "},
    };
    for (const Case& c : cases) {
        Line line;
        std::string error;
        EXPECT_FALSE(line.Open(c.path, Settings(), &error)) << c.path;
        EXPECT_EQ(error.find(c.message), 0u) << error;
        // No descriptor may be kept after a failure, and that includes "/dev/null", where the open
        // itself succeeds.
        EXPECT_EQ(line.Fd(), -1);
    }
}

// ---- the symbolic link ------------------------------------------------------

std::string LinkTarget(const std::string& link)
{
    char buf[PATH_MAX];
    // readlink does not end the text with a zero byte, so the string is built from the length it
    // returns. A missing name, or one that is not a link, gives an empty string.
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Makes a directory of its own for each test. Declared before the Line in a test, it is destroyed
// after it, when the line has already closed and taken its link away.
struct TempDir {
    std::string path;
    TempDir()
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal. On failure the path is empty, which the tests check first.
        char name[] = "/tmp/fx_serial_XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    // rmdir removes only an empty directory, so a test has to delete what it leaves there itself.
    ~TempDir() { rmdir(path.c_str()); }
};

TEST(SerialLine, TheLinkNamesTheLineUntilItCloses)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string link = dir.path + "/plc";
    ASSERT_EQ(symlink("/dev/fx-stale", link.c_str()), 0);  // left by an earlier run
    std::string error;
    {
        Line made;
        ASSERT_TRUE(made.CreatePty(Plain(9600), &error)) << error;
        // A stale link already has this name, so Link has to replace it instead of failing because
        // the name exists.
        ASSERT_TRUE(made.Link(link, &error)) << error;
        EXPECT_EQ(LinkTarget(link), made.Path());
        Line host;
        // Opening by the link works like opening by the path, which is how a host can use a fixed
        // name.
        ASSERT_TRUE(host.Open(link, Plain(9600), &error)) << error;
        EXPECT_TRUE(host.IsPty());
    }
    // access follows links and would fail for a dangling one as well. The readlink check after it
    // proves that the link itself is gone.
    EXPECT_EQ(access(link.c_str(), F_OK), -1);
    EXPECT_TRUE(LinkTarget(link).empty());
}

TEST(SerialLine, ALinkNeverReplacesAFile)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string file = dir.path + "/memory.txt";
    const int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    Line made;
    std::string error;
    ASSERT_TRUE(made.CreatePty(Plain(9600), &error)) << error;
    EXPECT_FALSE(made.Link(file, &error));
    EXPECT_EQ(error, file + ": exists and is not a symbolic link");
    made.Close();
    // Checked after Close, which must not remove a name that the line failed to take.
    EXPECT_EQ(access(file.c_str(), F_OK), 0);
    unlink(file.c_str());
}

TEST(SerialLine, CloseLeavesALinkThatPointsElsewhere)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string link = dir.path + "/plc";
    std::string error;
    Line made;
    ASSERT_TRUE(made.CreatePty(Plain(9600), &error)) << error;
    ASSERT_TRUE(made.Link(link, &error)) << error;
    // Another simulator took the name over meanwhile.
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink("/dev/pts/other", link.c_str()), 0);
    // The name now leads to someone else's line, so Close has to leave it in place although this
    // line once made it.
    made.Close();
    EXPECT_EQ(LinkTarget(link), "/dev/pts/other");
    // Removed by hand, as otherwise the directory would not be empty and TempDir could not delete
    // it.
    unlink(link.c_str());
}

}  // namespace

// ---- TCP: a device server and its client ------------------------------------

namespace {

struct AddressCase {
    const char* text;
    // Selects the form: with it set, both a host and a port from 1 up are needed; without it, the
    // host may be left out and port 0 is allowed.
    bool hostRequired;
    bool ok;
    const char* host;
    int port;
};

TEST(TcpLine, AddressesParseOrSayWhatIsExpected)
{
    // An IPv6 address needs brackets, since in "tcp:::1:80" the colons of the address cannot be
    // told from the one before the port. Spaces and signs are refused wherever they stand, and
    // 65535 and 65536 mark the upper limit of the port.
    const AddressCase cases[] = {
        {"tcp:127.0.0.1:5020", true, true, "127.0.0.1", 5020},
        {"tcp:plc-gw.local:1", true, true, "plc-gw.local", 1},
        {"tcp:[::1]:65535", true, true, "::1", 65535},
        {"tcp:5020", false, true, "", 5020},
        {"tcp:0", false, true, "", 0},
        {"tcp:localhost:0", false, true, "localhost", 0},
        {"tcp:5020", true, false, "", 0},
        {"tcp:host:0", true, false, "", 0},
        {"tcp:host:65536", true, false, "", 0},
        {"tcp:host:", true, false, "", 0},
        {"tcp:::1:80", true, false, "", 0},
        {"tcp:[::1]80", true, false, "", 0},
        {"tcp:host:80x", true, false, "", 0},
        {"tcp:127.0.0.1: 4001", true, false, "", 0},
        {"tcp:127.0.0.1:4001 ", true, false, "", 0},
        {"tcp:127.0.0.1:+4001", true, false, "", 0},
        {"tcp: 127.0.0.1:4001", true, false, "", 0},
        {"tcp:127.0.0.1 :4001", true, false, "", 0},
        {"tcp:[ ::1]:4001", true, false, "", 0},
        {"tcp: 4001", false, false, "", 0},
        {"tcp:-1", false, false, "", 0},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string host;
        int port = -1;
        std::string error;
        ASSERT_EQ(fxserial::ParseTcpAddress(c.text, c.hostRequired, &host, &port, &error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        } else {
            // The error shows the form that applies to this use, so the text differs with
            // hostRequired.
            EXPECT_NE(error.find(c.hostRequired ? "expected tcp:HOST:PORT" : "expected tcp:[HOST:]PORT"),
                      std::string::npos)
                << error;
        }
    }
    EXPECT_TRUE(fxserial::IsTcpAddress("tcp:h:1"));
    EXPECT_FALSE(fxserial::IsTcpAddress("/dev/ttyUSB0"));
}

// A listener on a free loopback port.
struct Server {
    fxserial::Listener listener;
    Server()
    {
        std::string error;
        // Port 0 lets the system choose a free port, so tests running side by side do not collide.
        // Port() has to report the one chosen and not the 0.
        EXPECT_TRUE(listener.Listen("127.0.0.1:0", &error)) << error;
        EXPECT_GT(listener.Port(), 0);
    }
    std::string Address() const { return "tcp:127.0.0.1:" + std::to_string(listener.Port()); }
    // Waits up to a second for a client and takes it into *line.
    bool AcceptInto(Line* line)
    {
        std::string error;
        // At most 100 tries with 10 ms between them.
        for (int i = 0; i < 100; ++i) {
            if (listener.Accept(line, Plain(9600), &error))
                return true;
            // An empty error means that nobody has connected yet, which is no failure. Any text
            // here is a real fault and fails the test, though the loop goes on.
            EXPECT_EQ(error, "");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

// Needs no second thread: the system completes a loopback connection while it waits in the
// listener's queue, so a test can connect first and accept afterwards.
Line* Connect(Line* line, const std::string& address)
{
    std::string error;
    EXPECT_TRUE(line->Open(address, Plain(9600), &error)) << error;
    return line;
}

TEST(TcpLine, BytesCrossBothWays)
{
    Server server;
    Line client;
    Connect(&client, server.Address());
    EXPECT_TRUE(client.IsSocket());
    EXPECT_FALSE(client.IsPty());
    EXPECT_EQ(client.Path(), server.Address());
    // A socket has no framing of its own, yet the line still reports the settings it was given.
    EXPECT_EQ(client.Applied().Text(), "9600 8N1");
    Line served;
    ASSERT_TRUE(server.AcceptInto(&served));
    EXPECT_TRUE(served.IsSocket());

    std::string error;
    // The length is 1 + 7 + 1 + 2 = 11. The literal is split so that the hex escapes do not
    // swallow the digits and the D after them.
    const std::string request("\x02" "00D0002\x03" "58", 11);
    ASSERT_EQ(client.Send(request.data(), static_cast<int>(request.size()), 1000, &error), Io::Ok) << error;
    QByteArray got;
    ASSERT_EQ(served.Receive(&got, static_cast<int>(request.size()), 2000, -1, &error), Io::Ok) << error;
    EXPECT_EQ(got.toStdString(), request);

    std::string reply(300, 'r');
    reply[0] = '\x02';
    ASSERT_EQ(served.Send(reply.data(), static_cast<int>(reply.size()), 1000, &error), Io::Ok) << error;
    got.clear();
    // The ending byte is set to 0x15, but the reply starts with 0x02, so all 300 bytes are waited
    // for.
    ASSERT_EQ(client.Receive(&got, static_cast<int>(reply.size()), 2000, 0x15, &error), Io::Ok) << error;
    EXPECT_EQ(got.toStdString(), reply);

    // Nothing more comes: a timeout, not a hang-up.
    got.clear();
    EXPECT_EQ(client.Receive(&got, 1, 50, -1, &error), Io::Timeout);
    ASSERT_EQ(served.Send("ab", 2, 1000, &error), Io::Ok);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(client.Drain(), 2);
}

// Both ends send a small write at once: with Nagle's algorithm a frame's
// bytes would wait for the other end's delayed acknowledgement.
TEST(TcpLine, NeitherEndHoldsBackSmallWrites)
{
    Server server;
    Line client;
    Connect(&client, server.Address());
    Line served;
    ASSERT_TRUE(server.AcceptInto(&served));
    const struct {
        const char* end;
        const Line* line;
    } ends[] = {{"connected", &client}, {"accepted", &served}};
    for (const auto& e : ends) {
        SCOPED_TRACE(e.end);
        int noDelay = 0;
        socklen_t size = sizeof noDelay;
        ASSERT_EQ(::getsockopt(e.line->Fd(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
        EXPECT_NE(noDelay, 0);
    }
}

// Runs the same table as the pseudo-terminal test, as callers should not notice which kind of line
// they have.
TEST(TcpLine, AReplyInPiecesComesWholeRefusedOrCut)
{
    for (const PiecesCase& c : kPiecesCases) {
        Server server;
        Line client;
        Connect(&client, server.Address());
        Line served;
        ASSERT_TRUE(server.AcceptInto(&served));
        ReceivePieces(served, client, c);
    }
}

TEST(TcpLine, APeerGoneIsAHangUpOnEitherSide)
{
    Server server;
    std::string error;
    {
        Line client;
        Connect(&client, server.Address());
        Line served;
        ASSERT_TRUE(server.AcceptInto(&served));
        served.Close();
        QByteArray got;
        EXPECT_EQ(client.Receive(&got, 5, 2000, -1, &error), Io::Hangup);
        EXPECT_NE(error.find("hung up"), std::string::npos) << error;
        // Writing to a peer gone ends in a hang-up too, never in SIGPIPE.
        Io io = Io::Ok;
        // The first write after the peer has closed can still succeed, because the system learns
        // of the loss only from the answer to it. The loop therefore keeps writing for a short
        // while until the hang-up shows.
        for (int i = 0; i < 50 && io == Io::Ok; ++i) {
            io = client.Send("x", 1, 1000, &error);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(io, Io::Hangup) << error;
    }
    {
        Line client;
        Connect(&client, server.Address());
        Line served;
        ASSERT_TRUE(server.AcceptInto(&served));
        client.Close();
        char buf[8];
        int done = -1;
        Io io = Io::Ok;
        // Ok with no bytes means only that the close has not arrived yet, so the read is repeated
        // for about a second at most.
        for (int i = 0; i < 100 && io == Io::Ok; ++i) {
            io = served.ReadSome(buf, sizeof buf, &done, &error);
            if (io == Io::Ok)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(io, Io::Hangup);
        // The count is set to 0 on a hang-up too, so a caller that looks at it first does not take
        // old buffer contents for data.
        EXPECT_EQ(done, 0);
        long long dropped = 0;
        std::atomic<bool> stop{false};
        // A line whose peer is gone is silent as well, but it has to be reported as Hangup and not
        // as a successful quiet wait.
        EXPECT_EQ(served.WaitQuiet(50, 1000, stop, &dropped, &error), Io::Hangup);
    }
}

TEST(TcpLine, ANewClientReplacesADeadOne)
{
    Server server;
    Line served;
    std::string error;
    Line first;
    Connect(&first, server.Address());
    ASSERT_TRUE(server.AcceptInto(&served));
    first.Close();
    QByteArray got;
    EXPECT_EQ(served.Receive(&got, 1, 2000, -1, &error), Io::Hangup);

    Line second;
    Connect(&second, server.Address());
    // The same Line still holds the dead connection. Accept has to drop that and take the new one,
    // and the exchange below shows that both directions then belong to the second client.
    ASSERT_TRUE(server.AcceptInto(&served));
    ASSERT_EQ(second.Send("hello", 5, 1000, &error), Io::Ok) << error;
    got.clear();
    ASSERT_EQ(served.Receive(&got, 5, 2000, -1, &error), Io::Ok) << error;
    EXPECT_EQ(got, QByteArray("hello"));
    ASSERT_EQ(served.Send("back", 4, 1000, &error), Io::Ok) << error;
    got.clear();
    ASSERT_EQ(second.Receive(&got, 4, 2000, -1, &error), Io::Ok) << error;
    EXPECT_EQ(got, QByteArray("back"));
}

TEST(TcpLine, NobodyWaitingIsNoClientAndNoError)
{
    Server server;
    Line line;
    std::string error;
    // AcceptInto relies on this result, false with an empty error, to tell "try again" from a
    // failure.
    EXPECT_FALSE(server.listener.Accept(&line, Plain(9600), &error));
    EXPECT_EQ(error, "");
    EXPECT_FALSE(line.IsOpen());
}

TEST(TcpLine, ConnectNamesWhatFailed)
{
    int port = 0;
    {
        // The listener goes away at the end of the block, leaving a port number on which nothing
        // listens.
        Server closedAgain;  // a port that was free a moment ago
        port = closedAgain.listener.Port();
    }
    Line line;
    std::string error;
    EXPECT_FALSE(line.Open("tcp:127.0.0.1:" + std::to_string(port), Plain(9600), &error));
    EXPECT_NE(error.find("cannot connect"), std::string::npos) << error;
    EXPECT_FALSE(line.IsOpen());
    // Emptied so that the next check sees only the message of the next call.
    error.clear();
    EXPECT_FALSE(line.Open("tcp:127.0.0.1", Plain(9600), &error));
    EXPECT_NE(error.find("expected tcp:HOST:PORT"), std::string::npos) << error;
    fxserial::Listener busy;
    Server taken;
    // The port is held by a listener that is still open, so a second one must be refused instead
    // of sharing it.
    EXPECT_FALSE(busy.Listen("127.0.0.1:" + std::to_string(taken.listener.Port()), &error));
    EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;
}

}  // namespace

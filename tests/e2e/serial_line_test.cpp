// The tools' serial line over real pseudo-terminals: one side made with
// CreatePty, as fxsim makes it, the other opened by path, as fxhost opens it.
#include "SerialLine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <string>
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
    const char* field;  // "baud" "parity" "data" "stop": the one that changes
    int want;           // its value when ok; the parity letter as a number
    const char* message;  // part of the message when not ok
};

const OptionCase kOptionCases[] = {
    {"--baud", "300", true, "baud", 300, ""},
    {"--baud", "1800", true, "baud", 1800, ""},
    {"--baud", "230400", true, "baud", 230400, ""},
    {"--baud", "+9600", true, "baud", 9600, ""},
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
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos);
        }
    }
}

TEST(LineOptions, OnlyTheFourSpellingsAreLineOptions)
{
    for (const char* name : {"--baud", "--parity", "--data-bits", "--stop-bits"}) {
        ASSERT_NE(fxserial::FindLineOption(name), nullptr) << name;
        EXPECT_STREQ(fxserial::FindLineOption(name)->name, name);
    }
    for (const char* name : {"--bauds", "baud", "-b", "--parity=E", "--port", ""})
        EXPECT_EQ(fxserial::FindLineOption(name), nullptr) << name;
}

TEST(LineOptions, TheBaudTableIsTheOneListed)
{
    EXPECT_EQ(fxserial::SupportedBauds(), "300 600 1200 1800 2400 4800 9600 19200 38400 57600 115200 230400");
    for (int baud : {300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400})
        EXPECT_TRUE(fxserial::IsSupportedBaud(baud)) << baud;
    for (int baud : {0, 110, 14400, 28800, 460800, -9600})
        EXPECT_FALSE(fxserial::IsSupportedBaud(baud)) << baud;
}

TEST(LineOptions, TextAndBitsPerCharacter)
{
    Settings s;
    EXPECT_EQ(s.Text(), "9600 7E1");
    EXPECT_EQ(s.BitsPerChar(), 10);
    s.parity = 'N';
    s.dataBits = 8;
    s.stopBits = 2;
    EXPECT_EQ(s.Text(), "9600 8N2");
    EXPECT_EQ(s.BitsPerChar(), 11);
}

// ---- a pseudo-terminal, both sides ------------------------------------------

Settings Plain(int baud)
{
    Settings s;
    s.baud = baud;
    s.dataBits = 8;
    s.parity = 'N';
    return s;
}

// The controller's side made here, the host's side opened by its path.
struct PtyPair {
    Line made;
    Line opened;
    explicit PtyPair(const Settings& s = Plain(9600))
    {
        std::string error;
        EXPECT_TRUE(made.CreatePty(s, &error)) << error;
        EXPECT_TRUE(opened.Open(made.Path(), s, &error)) << error;
    }
};

void SendAll(Line& line, const std::string& bytes)
{
    std::string error;
    ASSERT_EQ(line.Send(bytes.data(), static_cast<int>(bytes.size()), 1000, &error), Io::Ok) << error;
}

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
    std::string request = "\x02" "00100" "0203" "\x03" "56";
    SendAll(p.opened, request);
    EXPECT_EQ(ReceiveExactly(p.made, static_cast<int>(request.size())), request);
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
    EXPECT_EQ(p.opened.Receive(&got, 8, 100, -1, &error), Io::Timeout);
    EXPECT_EQ(got, QByteArray("\x02" "12"));
}

TEST(SerialLine, AFirstRefusalByteEndsTheWait)
{
    PtyPair p;
    SendAll(p.made, "\x15");
    QByteArray got;
    std::string error;
    EXPECT_EQ(p.opened.Receive(&got, 8, 5000, 0x15, &error), Io::Ok);
    EXPECT_EQ(got, QByteArray("\x15"));
    // Not first: waited for as any other byte.
    SendAll(p.made, "A\x15");
    got.clear();
    EXPECT_EQ(p.opened.Receive(&got, 4, 100, 0x15, &error), Io::Timeout);
    EXPECT_EQ(got, QByteArray("A\x15"));
}

TEST(SerialLine, DrainDropsAndCountsWhatWasNotAskedFor)
{
    PtyPair p;
    SendAll(p.made, std::string(300, 'x'));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(p.opened.Drain(), 300);
    QByteArray got;
    std::string error;
    EXPECT_EQ(p.opened.Receive(&got, 1, 50, -1, &error), Io::Timeout);
    EXPECT_TRUE(got.isEmpty());
}

TEST(SerialLine, WaitQuietDropsBytesUntilTheLineIsSilent)
{
    PtyPair p;
    // Ten chunks over some 180 ms, more than the quiet time: each one must
    // start the quiet time again for all of them to be dropped here.
    SendAll(p.made, "late");
    std::thread talker([&] {
        for (int i = 1; i < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            SendAll(p.made, "late");
        }
    });
    std::atomic<bool> stop{false};
    long long dropped = 0;
    std::string error;
    const Io io = p.opened.WaitQuiet(150, 10000, stop, &dropped, &error);
    talker.join();
    EXPECT_EQ(io, Io::Ok) << error;
    EXPECT_EQ(dropped, 40);
}

TEST(SerialLine, WaitQuietGivesUpOnALineThatNeverGoesQuiet)
{
    PtyPair p;
    std::atomic<bool> talking{true};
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
    EXPECT_EQ(p.opened.WaitQuiet(100, 60000, stop, &dropped, &error), Io::Timeout);
    talking = false;
    talker.join();
}

TEST(SerialLine, TheMadeSideKeepsReadingWhileNobodyHasTheOtherOpen)
{
    Line made;
    std::string error;
    ASSERT_TRUE(made.CreatePty(Plain(9600), &error)) << error;
    for (int round = 0; round < 2; ++round) {
        char buf[16];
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
    EXPECT_EQ(error.find(p.opened.Path()), 0u) << error;
}

TEST(SerialLine, SendTimesOutOnALineNobodyReads)
{
    PtyPair p;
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
        ASSERT_EQ(tcgetattr(p.opened.Fd(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
        EXPECT_EQ(t.c_cc[VMIN], 0);
        // What the line runs is what it reports.
        const Settings& a = p.opened.Applied();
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
    for (const Settings& want : {Settings(), odd}) {
        SCOPED_TRACE(want.Text());
        PtyPair p(want);
        const Settings& a = p.opened.Applied();
        EXPECT_EQ(p.opened.Requested().Text(), want.Text());
        EXPECT_EQ(a.baud, want.baud);
        const std::string& note = p.opened.Note();
        EXPECT_EQ(note.find(p.opened.Path() + " is a pseudo-terminal"), 0u) << note;
        if (a.Text() == want.Text()) {
            EXPECT_NE(note.find(want.Text() + " applied"), std::string::npos) << note;
        } else {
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
        EXPECT_EQ(line.Fd(), -1);
    }
}

// ---- the symbolic link ------------------------------------------------------

std::string LinkTarget(const std::string& link)
{
    char buf[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

struct TempDir {
    std::string path;
    TempDir()
    {
        char name[] = "/tmp/fx_serial_XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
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
        ASSERT_TRUE(made.Link(link, &error)) << error;
        EXPECT_EQ(LinkTarget(link), made.Path());
        Line host;
        ASSERT_TRUE(host.Open(link, Plain(9600), &error)) << error;
        EXPECT_TRUE(host.IsPty());
    }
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
    made.Close();
    EXPECT_EQ(LinkTarget(link), "/dev/pts/other");
    unlink(link.c_str());
}

}  // namespace

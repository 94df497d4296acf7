// A small host runtime built against the installed driver only: the public
// header and libMitsubishi_FX.so, found through pkg-config or the CMake package.
//
//   fx_install_host               exchanges in-process, with hand-made replies
//   fx_install_host --port DEV    the same host loop over a serial line, against
//                                 fxsim started with tests/install/fxsim_memory.txt
//
// Exit status 0 when every check passed, 1 otherwise, 2 for a bad command line.
#include "Mitsubishi_FX.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

int g_failures = 0;

void Check(bool ok, const std::string& what)
{
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s\n", what.c_str());
        ++g_failures;
    }
}

QByteArray Bytes(std::initializer_list<unsigned char> list)
{
    QByteArray b;
    for (unsigned char c : list)
        b.append(static_cast<char>(c));
    return b;
}

std::string Hex(const QByteArray& b)
{
    std::string s;
    char buf[4];
    for (char c : b) {
        std::snprintf(buf, sizeof buf, "%02X ", static_cast<unsigned char>(c));
        s += buf;
    }
    return s;
}

// The last notification of the driver. The callback runs inside DataCom with
// the driver's list mutex held: it only records what it was told.
struct Notice {
    int calls = 0;
    int arg = 0;
    int kind = 0;
    int id = 0;
    int result = 0;
} g_notice;

int32_t OnFinished(int32_t arg, int32_t ownerKind, int32_t ownerId, int32_t result)
{
    ++g_notice.calls;
    g_notice.arg = arg;
    g_notice.kind = ownerKind;
    g_notice.id = ownerId;
    g_notice.result = result;
    return 0;
}

Keyboard PollVar(const char* type, int addr, int count)
{
    Keyboard k;
    k.regType = QString::fromLatin1(type);
    k.regAddr = addr;
    k.regCount = count;
    return k;
}

// The host record as a panel sets it up (32 units a frame, writes sent to the
// controller, station 0), handed to the driver with the callback. It lives as
// long as the program: the driver keeps the pointer.
ComInfo& StartHost(int retryLimit, int callbackArg)
{
    static ComInfo info;
    info.maxUnits = 32;
    info.defaultStation = 0;
    info.retryLimit = retryLimit;
    info.runMode = 2;
    info.callbackArg = callbackArg;
    SetComInfo(&info);
    RegistCallBackFuncIntf(OnFinished, 0);
    return info;
}

RW_VAR OnceRead(int ownerKind, int ownerId, const char* type, int addr)
{
    RW_VAR once;
    once.ownerKind = ownerKind;
    once.ownerId = ownerId;
    once.regType = QString::fromLatin1(type);
    once.regAddr = addr;
    once.regCount = 1;
    return once;
}

int Word(const QString& type, int addr)
{
    QByteArray v;
    GetRegisterData(type, addr, 0, &v, 1);
    return v.size() >= 2 ? (static_cast<unsigned char>(v[0]) | static_cast<unsigned char>(v[1]) << 8) : -1;
}

int Bit(const QString& type, int addr)
{
    QByteArray v;
    GetRegisterData(type, addr, 0, &v, 1);
    return v.size() >= 1 ? v[0] : -1;
}

// Requests and replies without a line: the frames are those of the FX link
// protocol for D100 and D0.
int InProcess()
{
    StartHost(2, 7);

    QList<Keyboard> vars{PollVar("D", 100, 1)};
    Check(ReCreatReadVarList(vars) == 1, "one poll block for D100");

    // Poll D100: read 2 bytes from device address 0x10C8.
    Protocol* p = ComCommunication();
    Check(p != nullptr, "a poll request");
    if (!p)
        return 1;
    const QByteArray readD100 = Bytes({0x02, 0x30, 0x31, 0x30, 0x43, 0x38, 0x30, 0x32, 0x03, 0x37, 0x31});
    Check(p->sendData.left(p->sendLen) == readD100, "read frame of D100: " + Hex(p->sendData));
    Check(p->recvLen == 8, "a 2-byte read expects 8 reply bytes");
    QByteArray reply = Bytes({0x02, 0x33, 0x34, 0x31, 0x32, 0x03, 0x43, 0x44});
    Check(DataCom(&reply) == 1, "good data reply");
    Check(Word(QStringLiteral("D"), 100) == 0x1234, "D100 holds 0x1234 after the reply");

    // A screen writes 0x1234 into D0: one block write, answered by ACK.
    QByteArray value = Bytes({0x34, 0x12});
    Check(SetRegisterData(QStringLiteral("D"), 0, 0, &value, 1) == 1, "one write queued");
    p = ComCommunication();
    Check(p != nullptr, "the write goes before the next poll");
    if (!p)
        return 1;
    const QByteArray writeD0 =
        Bytes({0x02, 0x31, 0x31, 0x30, 0x30, 0x30, 0x30, 0x32, 0x33, 0x34, 0x31, 0x32, 0x03, 0x32, 0x31});
    Check(p->sendData.left(p->sendLen) == writeD0, "write frame of D0: " + Hex(p->sendData));
    QByteArray ack = Bytes({0x06});
    Check(DataCom(&ack) == 1, "ACK accepted");
    Check(g_notice.calls == 1 && g_notice.arg == 7 && g_notice.kind == 0 && g_notice.id == -1 &&
              g_notice.result == 1,
          "screen write notified as owner (0, -1), result 1");

    // A once-read of owner kind 3 answered one byte short every time: repeated
    // retryLimit times, then given up with 71 + 3 and notified with result 2.
    RW_VAR once = OnceRead(3, 42, "D", 100);
    Check(AddListOnceReadVar(&once) == 1, "one once-read queued");
    QByteArray shortReply = reply.left(7);
    int codes[3] = {-1, -1, -1};
    for (int& c : codes) {
        Check(ComCommunication() != nullptr, "the once-read is handed out");
        c = DataCom(&shortReply);
    }
    Check(codes[0] == 0 && codes[1] == 0 && codes[2] == 74, "short reply: 0, 0, then 74");
    Check(g_notice.calls == 2 && g_notice.kind == 3 && g_notice.id == 42 && g_notice.result == 2,
          "once-read given up notified with result 2");

    // Nothing outstanding now: a reply changes nothing.
    Check(DataCom(&reply) == 100, "a reply with nothing outstanding returns 100");

    int32_t n = 0;
    Check(CheckAddrCorrect(QStringLiteral("X"), QStringLiteral("400"), &n, 1, 1, 0) ==
              QLatin1String("Address Format:ooo, range:0~377"),
          "X400 refused with the range text");
    Check(CheckAddrCorrect(QStringLiteral("D_bit"), QStringLiteral("100.3"), &n, 1, 1, 0).isEmpty() && n == 1603,
          "D_bit 100.3 is element 1603");
    Check(AddrStringToInt(QStringLiteral("SM"), QStringLiteral("8002")) == 2, "SM8002 is element 2");
    return 0;
}

// --- The same host loop over a serial line ----------------------------------

int64_t NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int OpenLine(const char* dev)
{
    const int fd = open(dev, O_RDWR | O_NOCTTY);
    if (fd < 0) {
        std::fprintf(stderr, "fx_install_host: %s: %s\n", dev, std::strerror(errno));
        return -1;
    }
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        // The controller's default framing: 9600 baud, 7 data bits, even parity.
        t.c_cflag &= ~(CSIZE | PARODD | CSTOPB);
        t.c_cflag |= CS7 | PARENB | CLOCAL | CREAD;
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

// Collects up to `want` bytes, waiting at most timeoutMs for the rest.
QByteArray ReadReply(int fd, int want, int timeoutMs)
{
    QByteArray got;
    const int64_t end = NowMs() + timeoutMs;
    while (got.size() < want) {
        const int64_t left = end - NowMs();
        if (left <= 0)
            break;
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left)) <= 0)
            break;
        char buf[256];
        const ssize_t n = read(fd, buf, std::min<size_t>(sizeof buf, static_cast<size_t>(want - got.size())));
        if (n <= 0)
            break;
        got.append(buf, static_cast<int>(n));
    }
    return got;
}

// One turn of the host loop: the next request goes on the line and its reply
// (empty when none came) goes back to the driver. -1 when nothing was due.
int Exchange(int fd)
{
    Protocol* p = ComCommunication();
    if (!p)
        return -1;
    tcflush(fd, TCIFLUSH);
    const char* data = p->sendData.constData();
    int sent = 0;
    while (sent < p->sendLen) {
        const ssize_t n = write(fd, data + sent, static_cast<size_t>(p->sendLen - sent));
        if (n <= 0)
            return -2;
        sent += static_cast<int>(n);
    }
    QByteArray reply = ReadReply(fd, p->recvLen, 1000);
    return DataCom(&reply);
}

// Runs the loop until done() holds; false after `turns` turns without it.
template <typename Done>
bool RunUntil(int fd, int turns, Done done)
{
    for (int i = 0; i < turns && !done(); ++i) {
        if (Exchange(fd) == -2)
            return false;
    }
    return done();
}

int OverLine(const char* dev)
{
    const int fd = OpenLine(dev);
    if (fd < 0)
        return 1;

    ComInfo& info = StartHost(3, 9);

    QList<Keyboard> vars{PollVar("D", 200, 2), PollVar("M", 0, 8), PollVar("32CV", 0, 2)};
    Check(ReCreatReadVarList(vars) == 3, "three poll blocks");
    Check(RunUntil(fd, 50, [&] { return info.cycleDone == 1; }), "a whole poll cycle");
    Check(Word(QStringLiteral("D"), 200) == 777, "D200 polled from the controller");
    Check(Bit(QStringLiteral("M"), 5) == 1 && Bit(QStringLiteral("M"), 4) == 0, "M5 on, M4 off");
    QByteArray counter;
    GetRegisterData(QStringLiteral("32CV"), 0, 0, &counter, 2);
    Check(counter == Bytes({0xA0, 0x86, 0x01, 0x00}), "32CV200 holds 100000: " + Hex(counter));

    const int before = g_notice.calls;
    QByteArray value = Bytes({0x34, 0x12});
    SetRegisterData(QStringLiteral("D"), 300, 0, &value, 1);
    QByteArray on = Bytes({1});
    SetRegisterData(QStringLiteral("M"), 10, 0, &on, 1);
    Check(RunUntil(fd, 50, [&] { return g_notice.calls == before + 1; }) && g_notice.result == 1 &&
              g_notice.arg == 9,
          "D300 and M10 written and acknowledged");

    // Read both back from the controller, not from the image: clear the image
    // first, in the mode where values only go to the image.
    info.runMode = 0;
    QByteArray zero = Bytes({0, 0});
    SetRegisterData(QStringLiteral("D"), 300, 0, &zero, 1);
    SetRegisterData(QStringLiteral("M"), 10, 0, &zero, 1);
    info.runMode = 2;
    RW_VAR onceD = OnceRead(1, 5, "D", 300);
    AddListOnceReadVar(&onceD);
    RW_VAR onceM = OnceRead(1, 5, "M", 10);
    AddListOnceReadVar(&onceM);
    const int mid = g_notice.calls;
    Check(RunUntil(fd, 50, [&] { return g_notice.calls == mid + 1; }) && g_notice.kind == 1 && g_notice.id == 5 &&
              g_notice.result == 1,
          "once-reads of owner (1, 5) done");
    Check(Word(QStringLiteral("D"), 300) == 0x1234, "D300 read back from the controller");
    Check(Bit(QStringLiteral("M"), 10) == 1, "M10 read back from the controller");

    close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int rc;
    if (argc == 1) {
        rc = InProcess();
    } else if (argc == 3 && std::strcmp(argv[1], "--port") == 0) {
        rc = OverLine(argv[2]);
    } else {
        std::fprintf(stderr, "usage: fx_install_host [--port DEVICE]\n");
        return 2;
    }
    if (rc == 0 && g_failures == 0) {
        std::printf("fx_install_host: all checks passed\n");
        return 0;
    }
    return 1;
}

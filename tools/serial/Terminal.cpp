// A line on a terminal device: opening a port or making a pseudo-terminal,
// configuring either (with the fallback a pseudo-terminal may need), the
// symbolic link to it, and closing any line.
#include "LineInternal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace fxserial {

using detail::Apply;
using detail::ErrnoText;
using detail::SetNonBlocking;

namespace {

bool IsPseudoTerminal(int fd, const std::string& path)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
        const unsigned maj = major(st.st_rdev);
        if (maj >= 136 && maj <= 143)  // Unix98 pty slaves
            return true;
    }
    char* real = realpath(path.c_str(), nullptr);
    bool pts = real && std::strncmp(real, "/dev/pts/", 9) == 0;
    std::free(real);
    return pts;
}

OpenFault FaultOf(int err)
{
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return OpenFault::NoDevice;
    case EACCES:
    case EPERM:
        return OpenFault::NoPermission;
    case EBUSY:
        return OpenFault::InUse;
    default:
        return OpenFault::Other;
    }
}

std::string RealPath(const std::string& path)
{
    char* real = realpath(path.c_str(), nullptr);
    const std::string text = real ? real : "";
    std::free(real);
    return text;
}

// The PID a lock file holds in ASCII, spaces before it allowed; 0 for none.
long LockPid(const std::string& file)
{
    std::ifstream in(file);
    long pid = 0;
    return in >> pid && pid > 0 ? pid : 0;
}

// The lock file of a live process other than this one that names device
// (a real path), with its PID in *pid; empty when there is none.
std::string LiveLock(const std::string& device, long* pid)
{
    if (device.empty())
        return std::string();
    std::string names[2] = {device.substr(device.rfind('/') + 1), device};
    if (names[1].rfind("/dev/", 0) == 0)
        names[1].erase(0, 5);
    for (char& c : names[1])
        c = c == '/' ? '_' : c;
    for (const char* dir : kLockDirs)
        for (const std::string& name : names) {
            const std::string file = std::string(dir) + "/LCK.." + name;
            const long p = LockPid(file);
            if (p > 0 && p != getpid() && (::kill(static_cast<pid_t>(p), 0) == 0 || errno == EPERM)) {
                *pid = p;
                return file;
            }
        }
    return std::string();
}

}  // namespace

Line::Line() = default;

Line::~Line() { Close(); }

void Line::Close()
{
    if (!link_.empty()) {
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(link_.c_str(), buf, sizeof buf - 1);
        if (n > 0 && std::string(buf, static_cast<size_t>(n)) == path_)
            ::unlink(link_.c_str());
        link_.clear();
    }
    if (slave_ >= 0)
        ::close(slave_);
    if (fd_ >= 0)
        ::close(fd_);
    slave_ = fd_ = -1;
    pty_ = false;
    socket_ = false;
    readyAt_ = 1;
}

bool Line::Open(const std::string& path, const Settings& settings, std::string* error)
{
    if (IsTcpAddress(path)) {
        std::string host;
        int port = 0;
        failure_ = OpenFailure();
        const bool connected = ParseTcpAddress(path, true, &host, &port, error) &&
                               ConnectTcp(host, port, settings, error);
        failure_.fault = connected ? OpenFault::None : OpenFault::Other;
        return connected;
    }
    Close();
    failure_ = OpenFailure();
    failure_.device = RealPath(path);
    path_ = path;
    failure_.lockFile = LiveLock(failure_.device, &failure_.holder);
    if (!failure_.lockFile.empty()) {
        failure_.fault = OpenFault::InUse;
        *error = path + ": cannot open the port: in use (" + failure_.lockFile + " names process " +
                 std::to_string(failure_.holder) + ")";
        return false;
    }
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        failure_.err = errno;
        failure_.fault = FaultOf(failure_.err);
        *error = path + ": cannot open the port: " + ErrnoText(failure_.err);
        return false;
    }
    if (!isatty(fd_)) {
        failure_.fault = OpenFault::NotTerminal;
        *error = path + ": not a terminal device (a serial port or pseudo-terminal is needed)";
        Close();
        return false;
    }
    pty_ = IsPseudoTerminal(fd_, path);
    if (!Configure(settings, error)) {
        failure_.fault = OpenFault::Refused;
        Close();
        return false;
    }
    tcflush(fd_, TCIOFLUSH);
    return true;
}

bool Line::CreatePty(const Settings& settings, std::string* error)
{
    Close();
    fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0 || grantpt(fd_) != 0 || unlockpt(fd_) != 0) {
        *error = "cannot open a pseudo-terminal: " + ErrnoText(errno);
        Close();
        return false;
    }
    const char* name = ptsname(fd_);
    if (!name) {
        *error = "cannot name the pseudo-terminal: " + ErrnoText(errno);
        Close();
        return false;
    }
    path_ = name;
    pty_ = true;
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0 || !SetNonBlocking(fd_)) {
        *error = path_ + ": " + ErrnoText(errno);
        Close();
        return false;
    }
    if (!Configure(settings, error)) {
        Close();
        return false;
    }
    return true;
}

bool Line::Configure(const Settings& settings, std::string* error)
{
    requested_ = applied_ = settings;
    note_.clear();
    readyAt_ = 1;
    // A pseudo-terminal made here is configured on its slave side, as the
    // program on the other end sees it.
    const int fd = slave_ >= 0 ? slave_ : fd_;
    int err = 0;
    if (Apply(fd, settings, &err)) {
        if (pty_)
            note_ = path_ + " is a pseudo-terminal; " + settings.Text() + " applied";
        return true;
    }
    if (!pty_) {
        *error = path_ + ": the port refused " + settings.Text() + ": " + ErrnoText(err);
        return false;
    }
    Settings plain = settings;
    plain.dataBits = 8;
    plain.parity = 'N';
    plain.stopBits = 1;
    int err2 = 0;
    if (!Apply(fd, plain, &err2)) {
        *error = path_ + ": the pseudo-terminal refused raw 8N1 as well: " + ErrnoText(err2);
        return false;
    }
    applied_ = plain;
    note_ = path_ + " is a pseudo-terminal that refused " + settings.Text() + " (" + ErrnoText(err) +
            "); running it 8N1, where framing has no effect";
    return true;
}

bool Line::PeerSettings(Settings* out) const
{
    return slave_ >= 0 && detail::ReadBack(slave_, out);
}

bool Line::Link(const std::string& linkPath, std::string* error)
{
    struct stat st;
    if (::lstat(linkPath.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            *error = linkPath + ": exists and is not a symbolic link";
            return false;
        }
        if (::unlink(linkPath.c_str()) != 0) {
            *error = linkPath + ": " + ErrnoText(errno);
            return false;
        }
    }
    if (::symlink(path_.c_str(), linkPath.c_str()) != 0) {
        *error = linkPath + ": " + ErrnoText(errno);
        return false;
    }
    link_ = linkPath;
    return true;
}

}  // namespace fxserial

// A line on a terminal device: opening a port or making a pseudo-terminal,
// configuring either (with the fallback a pseudo-terminal may need), the
// symbolic link to it, and closing any line.
#include "LineInternal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
        return ParseTcpAddress(path, true, &host, &port, error) && ConnectTcp(host, port, settings, error);
    }
    Close();
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        *error = path + ": cannot open the port: " + ErrnoText(errno);
        return false;
    }
    if (!isatty(fd_)) {
        *error = path + ": not a terminal device (a serial port or pseudo-terminal is needed)";
        Close();
        return false;
    }
    pty_ = IsPseudoTerminal(fd_, path);
    if (!Configure(settings, error)) {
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

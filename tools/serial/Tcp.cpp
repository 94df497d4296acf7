// A line over TCP: the tcp: addresses, the client's connect, the adoption of
// a connected socket, and the server's listening socket.
#include "LineInternal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace fxserial {

using detail::ErrnoText;
using detail::SetNonBlocking;

namespace {

// A TCP socket made ready for the line: no delay on small writes (a frame is
// a few bytes; Nagle would hold them back), non-blocking, close-on-exec.
bool PrepareSocket(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return SetNonBlocking(fd) && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

// A client that vanished (power, cable, a crashed host) closes nothing; the
// probes of an idle connection and a limit on unacknowledged data tell of it
// within Listener::kDeadPeerS seconds, as a hang-up.
void KeepAlive(int fd)
{
    const int on = 1;
    const int idle = Listener::kKeepIdleS;
    const int interval = Listener::kKeepIntervalS;
    const int probes = Listener::kKeepProbes;
    const unsigned int unacked = Listener::kDeadPeerS * 1000U;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacked, sizeof unacked);
}

std::string HostPort(const std::string& host, int port)
{
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// A connect that gives up after ms; the socket is non-blocking already.
bool ConnectWithin(int fd, const sockaddr* addr, socklen_t len, int ms, int* err)
{
    if (::connect(fd, addr, len) == 0)
        return true;
    if (errno != EINPROGRESS) {
        *err = errno;
        return false;
    }
    pollfd p{fd, POLLOUT, 0};
    int r;
    while ((r = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    if (r <= 0) {
        *err = r == 0 ? ETIMEDOUT : errno;
        return false;
    }
    socklen_t size = sizeof *err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, err, &size) != 0)
        *err = errno;
    return *err == 0;
}

}  // namespace

bool IsTcpAddress(const std::string& path) { return path.rfind("tcp:", 0) == 0; }

bool ParseTcpAddress(const std::string& text, bool hostRequired, std::string* host, int* port, std::string* error)
{
    std::string rest = IsTcpAddress(text) ? text.substr(4) : text;
    const std::string form = hostRequired ? "tcp:HOST:PORT" : "tcp:[HOST:]PORT";
    host->clear();
    std::string portText = rest;
    const bool bracketed = !rest.empty() && rest[0] == '[';
    if (bracketed) {
        const size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            *error = "\"" + text + "\": expected " + form;
            return false;
        }
        *host = rest.substr(1, close - 1);
        portText = rest.substr(close + 2);
    } else {
        const size_t colon = rest.rfind(':');
        if (colon != std::string::npos) {
            *host = rest.substr(0, colon);
            portText = rest.substr(colon + 1);
        }
    }
    const bool spaced = std::any_of(host->begin(), host->end(),
                                    [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
    if ((hostRequired && host->empty()) || (!bracketed && host->find(':') != std::string::npos) || spaced) {
        *error = "\"" + text + "\": expected " + form;
        return false;
    }
    long long n = 0;
    std::string numberError;
    if (!ParseWholeNumber("port", portText, hostRequired ? 1 : 0, 65535, &n, &numberError)) {
        *error = "\"" + text + "\": expected " + form + " (" + numberError + ")";
        return false;
    }
    *port = static_cast<int>(n);
    return true;
}

bool Line::ConnectTcp(const std::string& host, int port, const Settings& settings, std::string* error)
{
    Close();
    const std::string name = "tcp:" + HostPort(host, port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int gai = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (gai != 0) {
        *error = name + ": cannot resolve " + host + ": " + gai_strerror(gai);
        return false;
    }
    int err = 0;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        if (!PrepareSocket(fd) || !ConnectWithin(fd, a->ai_addr, a->ai_addrlen, kConnectTimeoutMs, &err)) {
            if (err == 0)
                err = errno;
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        *error = name + ": cannot connect: " + ErrnoText(err);
        return false;
    }
    AdoptSocket(fd, HostPort(host, port), settings);
    return true;
}

void Line::AdoptSocket(int fd, const std::string& peer, const Settings& settings)
{
    Close();
    fd_ = fd;
    socket_ = true;
    path_ = "tcp:" + peer;
    requested_ = applied_ = settings;
    note_ = path_ + " is a TCP connection; " + settings.Text() + " is the far line's, not applied here";
}

Listener::~Listener() { Close(); }

void Listener::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    port_ = 0;
    address_.clear();
}

bool Listener::Listen(const std::string& address, std::string* error)
{
    Close();
    std::string host;
    int port = 0;
    if (!ParseTcpAddress(address, false, &host, &port, error))
        return false;
    addrinfo hints{};
    hints.ai_family = host.empty() ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    int gai = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (gai != 0 && host.empty()) {  // no IPv6 here: every IPv4 address
        hints.ai_family = AF_INET;
        gai = ::getaddrinfo(nullptr, std::to_string(port).c_str(), &hints, &found);
    }
    if (gai != 0) {
        *error = "tcp:" + address + ": cannot resolve: " + gai_strerror(gai);
        return false;
    }
    int err = 0;
    for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        const int one = 1;
        const int zero = 0;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (a->ai_family == AF_INET6 && (host.empty() || host == "::"))
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 4) != 0) {
            err = errno;
            ::close(fd);
            continue;
        }
        fd_ = fd;
    }
    ::freeaddrinfo(found);
    if (fd_ < 0) {
        *error = "tcp:" + address + ": cannot listen: " + ErrnoText(err);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len);
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    address_ = HostPort(host.empty() ? "0.0.0.0" : host, port_);
    return true;
}

bool Listener::Accept(Line* line, const Settings& settings, std::string* error)
{
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd;
    while ((fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK)) < 0 &&
           errno == EINTR) {
    }
    if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED)
            return false;
        *error = "tcp:" + address_ + ": accept failed: " + ErrnoText(errno);
        return false;
    }
    char host[NI_MAXHOST] = "?";
    char service[NI_MAXSERV] = "?";
    ::getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, host, sizeof host, service, sizeof service,
                  NI_NUMERICHOST | NI_NUMERICSERV);
    PrepareSocket(fd);
    KeepAlive(fd);
    line->AdoptSocket(fd, HostPort(host, std::atoi(service)), settings);
    return true;
}

}  // namespace fxserial

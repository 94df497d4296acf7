// The serial line: a terminal device opened raw with termios, written and
// read without blocking, with deadlines.
#ifndef FXHOST_SERIAL_PORT_H
#define FXHOST_SERIAL_PORT_H

#include <QByteArray>
#include <atomic>
#include <string>

namespace fxhost {

struct LineSettings {
    int baud = 9600;
    int dataBits = 7;
    char parity = 'E';  // 'N', 'E' or 'O'
    int stopBits = 1;
    // Bits on the wire per character, start and stop bits included.
    int BitsPerChar() const { return 1 + dataBits + (parity == 'N' ? 0 : 1) + stopBits; }
    std::string Text() const;  // "9600 7E1"
};

bool IsSupportedBaud(int baud);

class SerialPort {
public:
    enum class Io { Ok, Timeout, Hangup, Error };

    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the device and applies the settings. A pseudo-terminal that refuses
    // the framing is run 8N1 (framing means nothing there), noted in Note();
    // a real port that refuses a setting is an error.
    bool Open(const std::string& path, const LineSettings& settings, std::string* error);
    void Close();

    // Drops whatever arrived and was not asked for; returns the bytes dropped.
    long long DiscardInput();
    // Resynchronisation: reads and drops input until none came for quietMs,
    // each byte starting the quiet time again. Ok once the line was quiet;
    // Timeout when it was not within maxMs or *stop was set. *dropped counts
    // the bytes read.
    Io WaitQuiet(int quietMs, long long maxMs, const std::atomic<bool>& stop, long long* dropped,
                 std::string* error);
    Io Send(const char* data, int len, int timeoutMs, std::string* error);
    // Appends to *reply until it holds `want` bytes or the time is up. With
    // stopOnNak a first byte NAK ends the wait: the controller said no.
    Io Receive(QByteArray* reply, int want, int timeoutMs, bool stopOnNak, std::string* error);

    bool IsPty() const { return pty_; }
    const std::string& Note() const { return note_; }
    const std::string& Path() const { return path_; }
    const LineSettings& Settings() const { return settings_; }

private:
    int fd_ = -1;
    bool pty_ = false;
    std::string note_;
    std::string path_;
    LineSettings settings_;
};

}  // namespace fxhost

#endif

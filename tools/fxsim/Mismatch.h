// A line whose two ends disagree on speed or framing, as fxsim rehearses it
// on a pseudo-terminal: the characters one UART sends, as the other reads
// them. The sender's bits go out back to back at its baud; the receiver
// waits for a falling edge, samples each of its own bits in the middle and
// checks parity and the first stop bit. A character that fails a check is
// read as NUL where the receiver checks parity (INPCK, as the tools set it
// with parity), else as the data bits it sampled; after a bad stop bit the
// receiver waits for the line to go idle before the next start bit.
#ifndef FXSIM_MISMATCH_H
#define FXSIM_MISMATCH_H

#include "SerialLine.h"

#include <QByteArray>

namespace fxsim {

// What a receiver at `rx` reads of `bytes` sent back to back at `tx`;
// the bytes themselves when both agree.
QByteArray Reframe(const QByteArray& bytes, const fxserial::Settings& tx, const fxserial::Settings& rx);

// The two ends differ in anything that changes the bits on the wire.
bool Differ(const fxserial::Settings& a, const fxserial::Settings& b);

// What a mismatch changes (--baud-mismatch): the replies alone, as if the
// controller had read the requests, so that the host shows what it makes of
// a wrong baud; both directions, as on a real line, where the requests are
// lost as well; or nothing.
enum class MismatchMode { Both, Replies, Off };

// The host's side of a pseudo-terminal fxsim made, watched as bytes come in:
// where it runs other settings than fxsim's, what goes each way is
// reframed. What termios shows of the host's side (its speed, on Linux) is
// taken from it, the rest taken as fxsim's own.
class MismatchWatch {
public:
    MismatchWatch(MismatchMode mode, const fxserial::Settings& own) : mode_(mode), own_(own), host_(own) {}

    // Reads the host's side again; a change into a mismatch, or out of one,
    // is told on stderr.
    void Look(const fxserial::Line& line);
    bool Active() const { return mode_ != MismatchMode::Off && Differ(host_, own_); }
    // The request bytes as fxsim's UART reads them, and the reply bytes as
    // the host's does.
    QByteArray Received(const QByteArray& bytes) const;
    QByteArray Sent(const QByteArray& bytes) const;
    // At whose character rate the replies reach the host.
    const fxserial::Settings& HostSide() const { return host_; }

private:
    const MismatchMode mode_;
    const fxserial::Settings own_;
    fxserial::Settings host_;
    bool told_ = false;  // a mismatch is on stderr
};

}  // namespace fxsim

#endif

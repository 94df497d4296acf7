// Frames of the FX link protocol put into words for --trace: command, device
// and range, byte count, data, sum good or bad, ACK/NAK.
#ifndef FXHOST_FRAME_TRACE_H
#define FXHOST_FRAME_TRACE_H

#include <QByteArray>
#include <QString>
#include <string>

namespace fxhost {

// A request as sent. typeHint is the register type of the entry the frame
// serves; it settles addresses that several device ranges share.
std::string DescribeRequest(const QByteArray& frame, const QString& typeHint);

// A reply as received, for a request that expected `expected` bytes.
std::string DescribeReply(const QByteArray& reply, int expected, const QString& typeHint);

}  // namespace fxhost

#endif

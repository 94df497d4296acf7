// Frames of the FX link protocol put into words for --trace: command, device
// and range, byte count, data, sum good or bad, ACK/NAK; and the raw bytes
// beside them.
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

// A character of a frame as a trace line shows it: itself when printable
// ASCII, else its hex in brackets ("<1F>"), so that the trace stays text.
std::string CharText(char c);

// Every byte of a frame in hex, then as printable ASCII ('.' for the
// others): "02 30 31 03 | .01.".
std::string RawBytes(const QByteArray& frame);

// The data bytes a block read or write asks for; -1 for any other frame.
int BlockBytes(const QByteArray& request);
// The elements a block read or write covers, "M496..M503"; empty for any
// other frame.
std::string BlockElements(const QByteArray& request, const QString& typeHint);

}  // namespace fxhost

#endif

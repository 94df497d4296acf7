// Judging a reply: a single ACK, a well-formed data frame, or neither.
#ifndef FX_FUNC_CHECK_H
#define FX_FUNC_CHECK_H

#include <QByteArray>

namespace fx {

// What CheckGetData makes of a reply.
enum ReplyCheck : int {
    kReplyRejected = 0,  // neither: bad framing or sum, a NAK, too short
    kReplyData = 1,      // a data frame with good framing and sum
    kReplyAck = 2,       // the single acknowledgement byte
};

// Judges the first replyLen bytes of *reply (a fx::ReplyCheck). Reads at most
// replyLen bytes and never past the end of *reply.
int CheckGetData(QByteArray* reply, int replyLen);

}  // namespace fx

#endif

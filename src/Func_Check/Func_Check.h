// Judging a reply: a single ACK, a well-formed data frame, or neither.
#ifndef FX_FUNC_CHECK_H
#define FX_FUNC_CHECK_H

#include <QByteArray>

// 0 not acceptable, 1 data frame with good framing and sum, 2 a single ACK.
// Reads at most replyLen bytes and never past the end of *reply.
int CheckGetData(QByteArray* reply, int replyLen);

#endif

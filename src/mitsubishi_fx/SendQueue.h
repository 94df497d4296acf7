// The send queue: the request frames of the entry being served, in the order
// they go out, and the batch counters of ComInfo. The request builders append
// here; the scheduler hands the frames out and removes them.
#ifndef FX_SEND_QUEUE_H
#define FX_SEND_QUEUE_H

#include "Mitsubishi_FX.h"

#include <QByteArray>

namespace fx {

// Appends one request frame for `var` to the send queue: sendLen is the
// frame's length. Communication thread. Caller holds listMutex.
void QueueFrame(const QByteArray& frame, const RW_VAR& var, int32_t recvLen, int32_t reqKind, int32_t dataLen);
// Starts the batch of an entry: `frames` frames queued, none answered yet.
// Communication thread. Caller holds listMutex.
void StartBatch(int frames);

}  // namespace fx

#endif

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
// The same with the frame still to be built: the record appended, for the
// caller to build its frame into sendData and set sendLen. Into an empty
// queue it is the record of the last frame removed, when RemoveFirstFrame
// kept it, with that frame's buffer: a poll round, one frame at a time,
// then allocates nothing.
Protocol& QueueRecord(const RW_VAR& var, int32_t recvLen, int32_t reqKind, int32_t dataLen);
// Removes the first frame of the send queue; the queue's last record, once
// removed, is kept with its frame buffer for the next QueueRecord.
// Communication thread.
void RemoveFirstFrame();
// Drops the record kept (ResetInstance).
void ForgetKeptFrame();
// Starts the batch of an entry: `frames` frames queued, none answered yet.
// Communication thread. Caller holds listMutex.
void StartBatch(int frames);

}  // namespace fx

#endif

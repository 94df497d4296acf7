#include "SendQueue.h"

#include "driver_instance.h"

namespace fx {

namespace {

// The record of the last frame removed from the send queue, alone in a list
// of its own, or nothing: lists are swapped, so that the record, its node and
// its frame buffer go back into the queue as they are. Communication thread.
QList<Protocol>& KeptFrame()
{
    static QList<Protocol> kept;
    return kept;
}

}  // namespace

Protocol& QueueRecord(const RW_VAR& var, int32_t recvLen, int32_t reqKind, int32_t dataLen)
{
    QList<Protocol>& q = PLC_driver.sendQueue;
    QList<Protocol>& kept = KeptFrame();
    if (q.isEmpty() && kept.size() == 1)
        q.swap(kept);
    else
        q.append(Protocol());
    Protocol& p = q.last();
    p.sendLen = 0;
    p.recvLen = recvLen;
    p.reqKind = reqKind;
    p.dataLen = dataLen;
    // A copy moved in: the texts the kept record held are let go here, by
    // the inline release that orders itself with other threads' copies, not
    // inside Qt's out-of-line assignment.
    p.var = RW_VAR(var);
    p.spare1 = p.spare2 = p.spare3 = 0;
    return p;
}

void QueueFrame(const QByteArray& frame, const RW_VAR& var, int32_t recvLen, int32_t reqKind, int32_t dataLen)
{
    Protocol& p = QueueRecord(var, recvLen, reqKind, dataLen);
    p.sendData = frame;
    p.sendLen = frame.size();
}

void RemoveFirstFrame()
{
    QList<Protocol>& q = PLC_driver.sendQueue;
    if (q.size() != 1) {
        q.removeFirst();
        return;
    }
    QList<Protocol>& kept = KeptFrame();
    kept.clear();
    kept.swap(q);
}

void ForgetKeptFrame() { KeptFrame().clear(); }

void StartBatch(int frames)
{
    if (ComInfo* ci = PLC_driver.comInfo) {
        ci->batchTotal = frames;
        // A count left from a given-up entry would end this one early.
        ci->batchDone = 0;
    }
}

}  // namespace fx

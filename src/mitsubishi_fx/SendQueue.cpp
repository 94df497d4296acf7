/*
 * Fills the send queue of the global driver instance and sets the two counters by which DataCom
 * recognises an entry's last answered frame.
 */
#include "SendQueue.h"

#include "driver_instance.h"

namespace fx {

void QueueFrame(const QByteArray& frame, const RW_VAR& var, int32_t recvLen, int32_t reqKind, int32_t dataLen)
{
    Mitsubishi_FX& d = PLC_driver;
    d.sendQueue.append(Protocol());
    Protocol& p = d.sendQueue.last();
    p.sendData = frame;
    p.sendLen = frame.size();
    p.recvLen = recvLen;
    p.reqKind = reqKind;
    p.dataLen = dataLen;
    p.var = var;
}

void StartBatch(int frames)
{
    if (ComInfo* ci = PLC_driver.comInfo) {
        ci->batchTotal = frames;
        // A count left from a given-up entry would end this one early.
        ci->batchDone = 0;
    }
}

}  // namespace fx

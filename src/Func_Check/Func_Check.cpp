/*
 * A reply of one byte can only be an ACK or rejected; every other length, zero included, is left
 * to the frame check.
 */
#include "Func_Check.h"

#include "common/FxFrame.h"

namespace fx {

int CheckGetData(QByteArray* reply, int replyLen)
{
    if (!reply || replyLen < 0 || replyLen > reply->size())
        return fx::kReplyRejected;
    const char* b = reply->constData();
    if (replyLen == 1)
        return b[0] == fx::ACK ? fx::kReplyAck : fx::kReplyRejected;
    return fx::IsDataReply(b, replyLen) ? fx::kReplyData : fx::kReplyRejected;
}

}  // namespace fx

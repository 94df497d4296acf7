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
    if (replyLen <= 5)
        return fx::kReplyRejected;
    if (b[0] != fx::STX || b[replyLen - 3] != fx::ETX)
        return fx::kReplyRejected;
    const uint8_t sum = fx::FrameSum(b, 1, replyLen - 3);
    const bool good = b[replyLen - 2] == fx::HexChar(sum >> 4) && b[replyLen - 1] == fx::HexChar(sum);
    return good ? fx::kReplyData : fx::kReplyRejected;
}

}  // namespace fx

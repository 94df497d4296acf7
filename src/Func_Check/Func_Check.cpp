#include "Func_Check.h"

#include "common/FxFrame.h"

int CheckGetData(QByteArray* reply, int replyLen)
{
    if (!reply || replyLen < 0 || replyLen > reply->size())
        return 0;
    const char* b = reply->constData();
    if (replyLen == 1)
        return b[0] == fx::ACK ? 2 : 0;
    if (replyLen <= 5)
        return 0;
    if (b[0] != fx::STX || b[replyLen - 3] != fx::ETX)
        return 0;
    const uint8_t sum = fx::FrameSum(b, 1, replyLen - 3);
    return (b[replyLen - 2] == fx::HexChar(sum >> 4) && b[replyLen - 1] == fx::HexChar(sum)) ? 1 : 0;
}

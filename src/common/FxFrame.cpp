/*
 * Builds request frames in the caller's buffer and checks the framing of received bytes. Each
 * builder sizes the buffer, fills it up to the ETX and calls PutSum last, because the sum covers
 * everything after the STX, ETX included. A bit write takes two steps: BuildBitWriteSkeleton lays
 * out the frame, and CompleteBitWrite later supplies the value and sum.
 */
#include "FxFrame.h"

namespace fx {

uint8_t FrameSum(const char* bytes, int from, int to)
{
    unsigned sum = 0;
    for (int i = from; i <= to; ++i)
        sum += static_cast<unsigned char>(bytes[i]);
    return static_cast<uint8_t>(sum & 0xFF);
}

// The frame must already have two bytes after the ETX. Reading 2 bytes at 0x1000 sums "0100002"
// and ETX to 0x156, sent as "56".
void PutSum(QByteArray& frame, int etxIndex)
{
    PutHexByte(frame.data() + etxIndex + 1, FrameSum(frame.constData(), 1, etxIndex));
}

// Compares characters, so a sum in lower-case hexadecimal fails.
bool SumFollowsEtx(const char* bytes, int etxIndex)
{
    const uint8_t sum = FrameSum(bytes, 1, etxIndex);
    return bytes[etxIndex + 1] == HexChar(sum >> 4) && bytes[etxIndex + 2] == HexChar(sum);
}

bool IsFramed(const char* bytes, int len)
{
    // The length test comes first: it keeps the indexes from the end inside the buffer.
    return len >= 4 && bytes[0] == STX && bytes[len - 3] == ETX && SumFollowsEtx(bytes, len - 3);
}

static void PutAddressMsbFirst(char* p, uint16_t a)
{
    p[0] = HexChar(a >> 12);
    p[1] = HexChar(a >> 8);
    p[2] = HexChar(a >> 4);
    p[3] = HexChar(a);
}

void BuildReadFrame(QByteArray& out, uint16_t address, uint8_t nBytes)
{
    out.resize(kReadFrameLen);
    char* p = out.data();
    p[0] = STX;
    p[1] = CMD_READ;
    PutAddressMsbFirst(p + 2, address);
    PutHexByte(p + 6, nBytes);
    p[8] = ETX;
    PutSum(out, 8);
}

void BuildWriteFrame(QByteArray& out, uint16_t address, uint8_t nBytes, const QByteArray& data)
{
    const int n = nBytes;
    out.resize(WriteFrameLen(n));
    char* p = out.data();
    p[0] = STX;
    p[1] = CMD_WRITE;
    PutAddressMsbFirst(p + 2, address);
    PutHexByte(p + 6, static_cast<unsigned>(n));
    const int have = data.size();
    // Bytes of data beyond n are ignored.
    for (int i = 0; i < n; ++i)
        PutHexByte(p + 8 + 2 * i, i < have ? static_cast<unsigned char>(data.at(i)) : 0u);
    p[8 + 2 * n] = ETX;
    PutSum(out, 8 + 2 * n);
}

// Unlike block addresses, the low byte leads: 0x0805 is sent as "0508".
void BuildForceFrame(QByteArray& out, bool on, uint16_t bitAddress)
{
    out.resize(kForceFrameLen);
    char* p = out.data();
    p[0] = STX;
    p[1] = on ? CMD_FORCE_ON : CMD_FORCE_OFF;
    PutHexByte(p + 2, bitAddress & 0xFFu);
    PutHexByte(p + 4, bitAddress >> 8);
    p[6] = ETX;
    PutSum(out, 6);
}

void BuildBitWriteSkeleton(QByteArray& out, uint16_t address, uint8_t nBytes)
{
    BuildWriteFrame(out, address, nBytes, QByteArray());
    // The length is fixed at one register whatever nBytes is; nBytes only sets the count
    // characters.
    out.resize(kBitWriteFrameLen);
    char* p = out.data();
    for (int i = 0; i < 4; ++i)
        p[kBitWriteDataAt + i] = '0';
    p[kBitWriteEtxAt] = ETX;
    p[kBitWriteEtxAt + 1] = '0';
    p[kBitWriteEtxAt + 2] = '0';
}

// Command, address and count stay as the skeleton set them. A word of 0x1234 goes out as "3412",
// and the sum must follow the data it covers.
void CompleteBitWrite(QByteArray& frame, unsigned word)
{
    frame.resize(kBitWriteFrameLen);
    PutHexByte(frame.data() + kBitWriteDataAt, word & 0xFFu);
    PutHexByte(frame.data() + kBitWriteDataAt + 2, (word >> 8) & 0xFFu);
    frame[kBitWriteEtxAt] = ETX;
    PutSum(frame, kBitWriteEtxAt);
}

}  // namespace fx

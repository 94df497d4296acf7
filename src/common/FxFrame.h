// Bytes on the line: control and command characters, hexadecimal encoding,
// the three request frames and the sum of the FX ASCII link protocol.
#ifndef FX_FRAME_H
#define FX_FRAME_H

#include <QByteArray>
#include <cstdint>
#include <climits>

namespace fx {

constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char ACK = 0x06;
constexpr char NAK = 0x15;  // the controller's refusal; never a good reply

constexpr char CMD_READ = '0';       // block read
constexpr char CMD_WRITE = '1';      // block write
constexpr char CMD_FORCE_ON = '7';   // force bit on
constexpr char CMD_FORCE_OFF = '8';  // force bit off

constexpr int kReadFrameLen = 11;
constexpr int kForceFrameLen = 9;
inline int WriteFrameLen(int nBytes) { return 11 + 2 * nBytes; }
// A data reply of N bytes: STX, 2N characters, ETX, two sum characters.
inline int DataReplyLen(int nBytes) { return 2 * nBytes + 4; }

// The device address and byte count fields hold 16 and 8 bits. Values are
// worked out wide, so that no element number or count overflows on the way,
// and cut to the field.
inline uint16_t AddressField(long long v) { return static_cast<uint16_t>(v); }
inline uint8_t CountField(long long v) { return static_cast<uint8_t>(v); }
// A length worked out wide, kept within int32.
inline int32_t SaturateToInt32(long long v)
{
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
}

// Upper-case hexadecimal character of the low 4 bits of v.
inline char HexChar(unsigned v)
{
    v &= 0x0F;
    return static_cast<char>(v < 10 ? 0x30 + v : 0x37 + v);
}

// Lenient value of a reply character (after the sum test has passed): no
// character is rejected; "a".."f" count as "A".."F".
inline unsigned HexValue(unsigned char ch)
{
    if (ch < 0x30) return 0;
    if (ch <= 0x3F) return ch & 0x0F;
    if (ch == 0x40) return 0;
    return (ch - 0x37u) & 0x0F;
}

// Low 8 bits of the byte sum over [from, to], both included.
uint8_t FrameSum(const char* bytes, int from, int to);

// Whether the two characters after the ETX at etxIndex are the upper-case
// hexadecimal sum of [1, etxIndex]; both characters must be there.
bool SumFollowsEtx(const char* bytes, int etxIndex);
// A frame of len bytes: STX first, ETX third from the end, the sum after it.
bool IsFramed(const char* bytes, int len);
// A data reply: framed, with the characters of at least one byte inside.
inline bool IsDataReply(const char* bytes, int len) { return len >= DataReplyLen(1) && IsFramed(bytes, len); }

// The two characters of byte b, most significant nibble first, at p.
inline void PutHexByte(char* p, unsigned b)
{
    p[0] = HexChar(b >> 4);
    p[1] = HexChar(b);
}

// Read frame: STX "0" address(MSN first) count ETX sum. 11 bytes.
void BuildReadFrame(QByteArray& out, uint16_t address, uint8_t nBytes);
// Write frame: STX "1" address count data ETX sum. 11 + 2N bytes; missing
// data bytes (data shorter than nBytes) are sent as 0.
void BuildWriteFrame(QByteArray& out, uint16_t address, uint8_t nBytes, const QByteArray& data);
// Force frame: STX "7"/"8" bit address (low byte first) ETX sum. 9 bytes.
void BuildForceFrame(QByteArray& out, bool on, uint16_t bitAddress);

// Puts the two sum characters of [1, etxIndex] right after the ETX.
void PutSum(QByteArray& frame, int etxIndex);

// The write half of a bit write: a block write of one register whose data
// ("0000") and sum ("00") are placeholders until the register has been read.
constexpr int kBitWriteFrameLen = 15;
constexpr int kBitWriteDataAt = 8;  // four characters, low byte first
constexpr int kBitWriteEtxAt = 12;
void BuildBitWriteSkeleton(QByteArray& out, uint16_t address, uint8_t nBytes);
// Fills the skeleton with the register's new value and its sum.
void CompleteBitWrite(QByteArray& frame, unsigned word);

}  // namespace fx

#endif

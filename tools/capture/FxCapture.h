// The capture file of a line: every frame fxhost sent and what came back,
// with its time, in a pcap file that libpcap writes and Wireshark reads
// (tools/wireshark/fx_link.lua decodes it). fxhost writes it (--record),
// fxsim replays it (--replay), the tests and scripts/fxcapture.py read it.
//
// The file: pcap, microsecond time stamps, link type DLT_USER0 (147). Each
// packet is a 36-byte header of our own, big-endian, then the line's bytes:
//    0  u8   format version (1)
//    1  u8   direction: 0 host to controller, 1 controller to host, 2 a note
//            of fxhost's (no line bytes)
//    2  u8   kind (RequestKind, ReplyKind, NoteKind by direction)
//    3  u8   0
//    4  u32  baud
//    8  u8   data bits     9 u8 parity 'N' 'E' 'O'     10 u8 stop bits
//   11  u8   0
//   12  u32  exchange number: a request, its reply and what followed share it
//   16  i32  arg1  request: reply length expected; reply: turnaround in us
//                  (request's end to reply's start, -1 none); late and
//                  stale: bytes discarded; callback: owner kind; cycle: number
//   20  i32  arg2  request: the entry's first element; reply: DataCom's
//                  result; late: where (LatePlace); callback: owner id
//   24  i32  arg3  request: the entry's count; reply: length expected;
//                  callback: result (1 done, 2 given up)
//   28  8    the entry's register type, ASCII, NUL-padded ("D", "D_bit")
//   36  ...  the bytes on the line (a note: text, e.g. the session's JSON)
// The first packet is a Session note carrying the run's settings, variables
// and writes as JSON; a Plan note follows once the poll list is planned.
#ifndef FX_TOOLS_CAPTURE_H
#define FX_TOOLS_CAPTURE_H

#include <cstdint>
#include <cstdio>
#include <string>

struct pcap;
struct pcap_dumper;

namespace fxcap {

constexpr int kLinkType = 147;  // DLT_USER0
constexpr int kVersion = 1;
constexpr int kHeaderBytes = 36;
constexpr int kTypeBytes = 8;

enum class Direction : uint8_t { Request = 0, Reply = 1, Note = 2 };

// What the driver's entry asked for: from the Protocol record it handed out;
// or a sync read of fxhost's own, sent after a failed reply to get the line
// back in step (its reply: arg2 1 when it came, 0 when not).
enum class RequestKind : uint8_t { Poll = 1, OnceRead = 2, Write = 3, BitReadHalf = 4, Sync = 5 };

enum class ReplyKind : uint8_t {
    Reply = 1,    // complete: as long as expected, or a NAK
    NoReply = 2,  // nothing by the time-out
    Cut = 3,      // fewer bytes than expected by the time-out
    Late = 4,     // bytes discarded outside a reply; their content is not kept
    Stale = 5,    // a reply judged late to an earlier request, discarded (older captures)
    Lost = 6,     // the line hung up
};

// Where late bytes were discarded (arg2 of a Late reply).
enum class LatePlace : int32_t { BeforeRequest = 1, InResync = 2, InSync = 3 };

enum class NoteKind : uint8_t { Session = 1, Plan = 2, Callback = 3, CycleEnd = 4 };

struct Line {
    int32_t baud = 0;
    uint8_t dataBits = 0;
    char parity = 'N';
    uint8_t stopBits = 0;
};

struct Record {
    int64_t timeUs = 0;  // since the epoch
    Direction direction = Direction::Note;
    uint8_t kind = 0;
    Line line;
    uint32_t exchange = 0;
    int32_t arg1 = 0, arg2 = 0, arg3 = 0;
    std::string regType;
    std::string bytes;
};

// The packet's bytes (header and payload) into *out, whose room is kept
// from one packet to the next; and back: Decode is false for a packet too
// short or of another version.
void Encode(const Record& r, std::string* out);
bool Decode(const unsigned char* data, size_t len, int64_t timeUs, Record* out);

// Writes packets buffered; Flush writes out what is buffered, and Write does
// so by itself once a second of record time has passed since the last flush,
// so that a crash loses little and a run costs no write per frame.
class Writer {
public:
    Writer() = default;
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool Open(const std::string& path, std::string* error);
    // The same onto a stream of the caller's, which the writer closes;
    // name is for messages.
    bool Open(FILE* file, const std::string& name, std::string* error);
    bool IsOpen() const { return dumper_ != nullptr; }
    void Write(const Record& r);
    void Flush();
    // Flushes and closes; false when anything could not be written.
    bool Close(std::string* error);

    static constexpr int64_t kFlushEveryUs = 1000000;
    static constexpr size_t kBufferBytes = 64 * 1024;

private:
    FILE* file_ = nullptr;
    pcap* pcap_ = nullptr;
    pcap_dumper* dumper_ = nullptr;
    int64_t lastFlushUs_ = 0;
    std::string path_;
    std::string packet_;
};

// Reads packets in order. Next is false at the end of the file, and when
// the file is damaged (a packet cut short, not ours): Error() then says why,
// naming the packet and its byte offset in the file, and the packets before
// it were read. Where() names the packet last read the same way, for a
// reader that finds its content wrong.
class Reader {
public:
    Reader() = default;
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool Open(const std::string& path, std::string* error);
    bool Next(Record* out);
    const std::string& Error() const { return error_; }
    // "packet N at offset X", N from 1, of the packet last read.
    std::string Where() const;

    // The file's own header, and each packet's before its bytes.
    static constexpr long long kFileHeaderBytes = 24;
    static constexpr long long kPacketHeaderBytes = 16;

private:
    pcap* pcap_ = nullptr;
    std::string error_;
    long packets_ = 0;
    long long offset_ = kFileHeaderBytes;      // where the next packet starts
    long long lastOffset_ = kFileHeaderBytes;  // where the packet last read started
};

}  // namespace fxcap

#endif

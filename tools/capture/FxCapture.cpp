#include "FxCapture.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fxcap {

namespace {

constexpr int kSnapLen = 65535;

// Puts the most significant byte first whatever the machine's own order: 9600 (0x2580) is stored
// as 00 00 25 80.
void PutU32(std::string& s, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(static_cast<char>((v >> shift) & 0xFF));
}

uint32_t U32At(const unsigned char* p)
{
    // Each byte is widened before its shift; as a plain int, p[0] << 24 could reach the sign bit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

void Encode(const Record& r, std::string* out)
{
    std::string& s = *out;
    s.clear();
    s.push_back(static_cast<char>(kVersion));
    s.push_back(static_cast<char>(r.direction));
    s.push_back(static_cast<char>(r.kind));
    s.push_back(0);
    PutU32(s, static_cast<uint32_t>(r.line.baud));
    s.push_back(static_cast<char>(r.line.dataBits));
    s.push_back(r.line.parity);
    s.push_back(static_cast<char>(r.line.stopBits));
    s.push_back(0);
    PutU32(s, r.exchange);
    PutU32(s, static_cast<uint32_t>(r.arg1));
    PutU32(s, static_cast<uint32_t>(r.arg2));
    PutU32(s, static_cast<uint32_t>(r.arg3));
    // A longer name is cut and a shorter one padded, so the payload starts at offset 36 in either
    // case: "D_bit" gets three NULs.
    const size_t type = std::min(r.regType.size(), static_cast<size_t>(kTypeBytes));
    s.append(r.regType, 0, type);
    s.append(kTypeBytes - type, '\0');
    s += r.bytes;
}

bool Decode(const unsigned char* p, size_t len, int64_t timeUs, Record* out)
{
    // The length is tested first, so p[0] and p[1] are read only when the whole header is there.
    // Exactly 36 bytes is a valid record with no payload.
    if (len < static_cast<size_t>(kHeaderBytes) || p[0] != kVersion || p[1] > 2)
        return false;
    Record r;
    r.timeUs = timeUs;
    r.direction = static_cast<Direction>(p[1]);
    r.kind = p[2];
    r.line.baud = static_cast<int32_t>(U32At(p + 4));
    r.line.dataBits = p[8];
    r.line.parity = static_cast<char>(p[9]);
    r.line.stopBits = p[10];
    r.exchange = U32At(p + 12);
    r.arg1 = static_cast<int32_t>(U32At(p + 16));
    r.arg2 = static_cast<int32_t>(U32At(p + 20));
    r.arg3 = static_cast<int32_t>(U32At(p + 24));
    const char* type = reinterpret_cast<const char*>(p + 28);
    // The search is bounded because a name that fills all eight bytes has no NUL after it.
    r.regType.assign(type, strnlen(type, kTypeBytes));
    r.bytes.assign(reinterpret_cast<const char*>(p + kHeaderBytes), len - kHeaderBytes);
    *out = std::move(r);
    return true;
}

// The error text is dropped here, so a caller that wants to know of a failed write has to call
// Close itself.
Writer::~Writer()
{
    std::string ignored;
    Close(&ignored);
}

// The file is ours, with a large buffer, so that libpcap's writes reach the
// disk a buffer at a time, not a packet at a time.
bool Writer::Open(const std::string& path, std::string* error)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::setvbuf(file, nullptr, _IOFBF, kBufferBytes);
    return Open(file, path, error);
}

bool Writer::Open(FILE* file, const std::string& path, std::string* error)
{
    file_ = file;
    pcap_ = pcap_open_dead_with_tstamp_precision(kLinkType, kSnapLen, PCAP_TSTAMP_PRECISION_MICRO);
    dumper_ = pcap_ ? pcap_dump_fopen(pcap_, file_) : nullptr;
    if (!dumper_) {
        *error = path + ": " + (pcap_ ? pcap_geterr(pcap_) : "libpcap refused the link type");
        std::fclose(file_);
        file_ = nullptr;
        if (pcap_)
            pcap_close(pcap_);
        pcap_ = nullptr;
        return false;
    }
    path_ = path;
    return true;
}

void Writer::Write(const Record& r)
{
    if (!dumper_)
        return;
    Encode(r, &packet_);
    pcap_pkthdr h{};
    h.ts.tv_sec = static_cast<time_t>(r.timeUs / 1000000);
    h.ts.tv_usec = static_cast<suseconds_t>(r.timeUs % 1000000);
    h.caplen = h.len = static_cast<bpf_u_int32>(packet_.size());
    pcap_dump(reinterpret_cast<u_char*>(dumper_), &h, reinterpret_cast<const u_char*>(packet_.data()));
    // Measured in record time, not by the clock: after a flush at 5000000 the next comes with the
    // first record at 6000000 or later. A direct call of Flush does not move this mark.
    if (r.timeUs - lastFlushUs_ >= kFlushEveryUs) {
        Flush();
        lastFlushUs_ = r.timeUs;
    }
}

void Writer::Flush()
{
    if (dumper_)
        pcap_dump_flush(dumper_);
}

bool Writer::Close(std::string* error)
{
    // A second Close succeeds without doing anything, which lets the destructor follow an explicit
    // one.
    if (!dumper_)
        return true;
    // Asked before closing, as pcap_dump_close returns no result. ferror also catches an earlier
    // failed write that this flush alone would not show.
    const bool flushed = pcap_dump_flush(dumper_) == 0 && !std::ferror(file_);
    // pcap_dump_close closes the file too.
    pcap_dump_close(dumper_);
    pcap_close(pcap_);
    dumper_ = nullptr;
    pcap_ = nullptr;
    file_ = nullptr;
    if (!flushed)
        *error = path_ + ": the capture could not be written in full";
    return flushed;
}

Reader::~Reader()
{
    if (pcap_)
        pcap_close(pcap_);
}

bool Reader::Open(const std::string& path, std::string* error)
{
    char err[PCAP_ERRBUF_SIZE] = "";
    pcap_ = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, err);
    if (!pcap_) {
        *error = path + ": " + err;
        return false;
    }
    if (pcap_datalink(pcap_) != kLinkType) {
        *error = path + ": link type " + std::to_string(pcap_datalink(pcap_)) + ", not a line capture (" +
                 std::to_string(kLinkType) + ")";
        pcap_close(pcap_);
        pcap_ = nullptr;
        return false;
    }
    return true;
}

bool Reader::Next(Record* out)
{
    if (!pcap_ || !error_.empty())
        return false;
    pcap_pkthdr* h = nullptr;
    const u_char* data = nullptr;
    const int rc = pcap_next_ex(pcap_, &h, &data);
    if (rc == PCAP_ERROR_BREAK)
        return false;
    const std::string at = "packet " + std::to_string(packets_ + 1) + " at offset " + std::to_string(offset_);
    if (rc != 1) {
        error_ = at + ": " + pcap_geterr(pcap_);
        return false;
    }
    const int64_t us = static_cast<int64_t>(h->ts.tv_sec) * 1000000 + h->ts.tv_usec;
    if (h->caplen != h->len || !Decode(data, h->caplen, us, out)) {
        error_ = at + ": not a line record";
        return false;
    }
    ++packets_;
    lastOffset_ = offset_;
    offset_ += kPacketHeaderBytes + h->caplen;
    return true;
}

std::string Reader::Where() const
{
    return "packet " + std::to_string(packets_) + " at offset " + std::to_string(lastOffset_);
}

}  // namespace fxcap

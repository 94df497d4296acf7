// A simulated FX-series controller: the device memory and the link-protocol
// responder that both the unit tests' fake controller and the fxsim program use.
//
// The model is not an independent implementation of the link: it reads the
// device map from the driver's register table (src/common/RegisterTable) and
// encodes and checks frames, sums included, with the driver's frame code
// (src/common/FxFrame), so a mistake there is made by both sides alike and a
// test against the model alone cannot see it. The independent guards are the
// frame vectors written out by hand in tests/unit/frames_test.cpp,
// tests/unit/cycle_test.cpp and tests/host/dlopen_test.cpp, and the device
// addresses of tests/unit/controller_test.cpp: their bytes come from the frame
// layout, not from the encoder. What the model adds of its own is the
// controller's side: strict request parsing, memory, faults and the scan.
//
// Device memory is one flat 64 KiB byte memory addressed by the block
// read/write device address, as the controller's link map lays it out:
//   - bit device n of a bit type lives in bit n % 8 of byte readBase + n / 8;
//     its force bit address is 8 x that byte address + bit (Y: 0x0500 is
//     8 x 0x00A0, M: 0x0800 is 8 x 0x0100, ...);
//   - D, SD, TV, CV element n: two bytes at readBase + 2n, low byte first;
//   - 32CV element n: four bytes at 0x0C00 + 4n, least significant first;
//   - D_bit element w*16+b is bit b of D w.
// The map makes M1536-M2047 share bytes with C and SM (M1536 is C0, M1792
// is M8000), just as the wire map does.
//
// A request is valid only when it lies wholly inside one device range: every
// byte of a block inside one block range, the bit of a force inside one force
// range. The ranges are those of the register table (base, capacity, element
// size), e.g. D 0x1000-0x4E7F, M 0x0100-0x04E7, force M 0x0800-0x273F.
//
// Memory file format (LoadMemory, DumpMemory): plain text, one assignment a
// line, "TYPE NUMBER = VALUE", blanks allowed around the parts; "#" starts a
// comment that runs to the end of the line; empty lines are skipped.
//   TYPE    one of X Y M SM S T C D SD TV CV 32CV D_bit (case-sensitive)
//   NUMBER  the address as written on the controller: X and Y in octal
//           (X10 is the ninth input), SM and SD from 8000 (SM8002), 32CV
//           from 200 (32CV200), D_bit as word.bit with a decimal bit 0-15
//           (D_bit100.3), every other type in decimal
//   VALUE   bits: 0 or 1; words: decimal or 0x-hexadecimal, 0..65535 for
//           16-bit types (or -32768..-1, stored in two's complement), 32CV
//           0..4294967295 (or down to -2147483648)
// Examples:
//   D100=1234
//   M5 = 1        # an auxiliary relay
//   X10=1
//   32CV200=100000
//   SD8000=0x00C8
//   D_bit100.3=1
//
// Not thread-safe: one thread (or a caller-held lock) at a time.
#ifndef FXSIM_FX_CONTROLLER_H
#define FXSIM_FX_CONTROLLER_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "common/RegisterTable.h"

namespace fxsim {

class FxController {
public:
    // Probability of each fault per exchange, each 0..1. At most one fault
    // hits an exchange, chosen by one draw with the request faults first: a
    // request lost or damaged on the way meets no reply fault. Rates adding
    // up to more than 1 are scaled down. With both request rates 0 the draws
    // are the same as without them, so seeded runs keep their faults.
    struct FaultRates {
        double drop = 0;         // no reply at all
        double corruptOne = 0;   // one byte changed
        double corruptMany = 0;  // two to four bytes changed
        double truncate = 0;     // a shorter, non-empty prefix of the reply
        double nak = 0;          // a single NAK in place of the reply
        double late = 0;         // the reply unchanged, delivered after the host gave up
        double dropRequest = 0;     // the request never arrives: no reply, memory unchanged
        double corruptRequest = 0;  // one byte of the request changed: refused or unseen
    };

    enum class Fault { None, Drop, CorruptOne, CorruptMany, Truncate, Nak, Late, DropRequest, CorruptRequest };
    static constexpr int kFaultKinds = 9;
    static const char* FaultName(Fault f);

    struct Delivery {
        QByteArray bytes;
        Fault fault = Fault::None;
    };

    struct Stats {
        uint64_t frames = 0;     // requests answered, refused ones included (lost ones not)
        uint64_t reads = 0;      // accepted block reads
        uint64_t writes = 0;     // accepted block writes
        uint64_t forces = 0;     // accepted force on/off
        uint64_t naks = 0;       // requests refused with NAK
        uint64_t faults[kFaultKinds] = {};  // exchanges by Fault; [None] is the clean ones
        uint64_t discarded = 0;  // stream bytes outside any frame
    };

    static constexpr int kMemoryBytes = 0x10000;

    FxController();

    // Element access by register type. Bit types: X Y M SM S T C and DBit;
    // word types: D SD TV CV (16-bit) and CV32 (32-bit). A type of the other
    // kind or an element outside the type's range reads 0 and is not written.
    bool GetBit(fx::RegId type, int element) const;
    void SetBit(fx::RegId type, int element, bool on);
    uint32_t GetWord(fx::RegId type, int element) const;
    void SetWord(fx::RegId type, int element, uint32_t value);

    uint8_t ByteAt(uint16_t address) const { return mem_[address]; }
    void SetByteAt(uint16_t address, uint8_t v) { mem_[address] = v; }
    void ClearMemory();

    // The controller's reply to one complete request frame, without faults:
    // a data reply for a block read, ACK for a block write or a force (the
    // memory changed), a single NAK for anything malformed or out of range.
    QByteArray Answer(const QByteArray& frame);

    // One request over the line with at most one fault drawn from the rates.
    Delivery Exchange(const QByteArray& frame);
    // The same with the fault chosen by the caller (None: the clean answer).
    // DropRequest: nothing arrives, nothing is answered. CorruptRequest: the
    // damaged bytes (DamageRequest) go through the byte-stream parser just as
    // they would arrive on the line: a frame with a bad sum or a broken layout
    // is refused with NAK, bytes before an STX are stray and ignored, and a
    // frame left incomplete (a command or byte count changed to a longer one)
    // is refused when the next STX arrives, as one already waiting in the
    // parser is by this request's STX.
    Delivery Exchange(const QByteArray& frame, Fault fault);
    // A copy of the request with one byte replaced by another value, never
    // STX; such a request is never executed.
    QByteArray DamageRequest(const QByteArray& frame);
    void SetFaults(const FaultRates& rates, uint32_t seed);
    const FaultRates& Faults() const { return rates_; }

    // Byte-stream side. Bytes before an STX are discarded; a frame is
    // collected by its command's length and answered through Exchange; a
    // frame that cannot be parsed (unknown command, bad byte count, an STX
    // inside it) is refused with NAK at once and the parser waits for the
    // next STX. Each reply is appended in order. The list form drops lost
    // replies; the Delivery form keeps them (empty bytes) with their fault.
    void Feed(const char* bytes, int n, QList<QByteArray>& replies);
    void Feed(const char* bytes, int n, QList<Delivery>& deliveries);
    // The framing alone, for a caller that answers frames its own way:
    // take(frame, whole) gets each frame collected, whole by its command's
    // length or broken (unknown command, bad byte count, an STX inside it).
    using FrameTaker = std::function<void(const QByteArray& frame, bool whole)>;
    void TakeFrames(const char* bytes, int n, const FrameTaker& take);
    bool InFrame() const { return !frame_.isEmpty(); }
    // Forgets a frame being collected, unanswered: its sender is gone, and
    // the next one must not be refused for it.
    void DropPartialFrame();

    // The largest block read or write accepted, in data bytes, 1..255 (the
    // most the byte count can say, the default). A strict controller refuses
    // a larger one with NAK; every FX model takes 64.
    static constexpr int kPortableBlockBytes = 64;
    void SetMaxBlockBytes(int n) { maxBlockBytes_ = n < 1 ? 1 : n > 255 ? 255 : n; }
    int MaxBlockBytes() const { return maxBlockBytes_; }

    const Stats& GetStats() const { return stats_; }

    // Advances the scan by elapsedMs: X0-X7 count up in binary every 250 ms,
    // TV0 runs 0..99 in 100 ms steps with T0 on from 50, CV0 counts every
    // 500 ms with C0 on while CV0 % 20 >= 10, 32CV200 grows by 100000 every
    // 500 ms, SM8000 is on, SM8013 is a 1 s clock, SD8013..SD8015 hold the
    // seconds, minutes and hours since the scan started.
    void Scan(int elapsedMs);

    // Applies the assignments of a memory file (format above) on top of the
    // current memory. On failure returns false with a one-line reason (file
    // name or line number and what was wrong); lines before the bad one stay
    // applied.
    bool LoadMemory(const QString& path, QString* error);
    bool LoadMemoryText(const QByteArray& text, QString* error);
    // Every non-zero element in the memory file format, each byte once
    // (bytes shared by two types are written under C, SM rather than M).
    QByteArray DumpMemory() const;
    bool SaveMemory(const QString& path, QString* error) const;

private:
    template <typename Sink>
    void FeedImpl(const char* bytes, int n, Sink&& sink);
    QByteArray Refuse();
    QByteArray AnswerRead(uint16_t address, int n);
    QByteArray AnswerWrite(const QByteArray& frame, uint16_t address, int n);
    QByteArray AnswerForce(bool on, uint16_t bitAddress);
    void Corrupt(QByteArray& bytes, int changes);
    QByteArray Receive(const QByteArray& bytes);

    uint64_t NextRandom();
    double NextUnit();
    int NextBelow(int n);

    std::vector<uint8_t> mem_;
    QByteArray frame_;  // the request being collected from the stream
    int frameLen_ = 0;  // its full length once known, else 0
    bool receivingDamaged_ = false;  // frames are answered without faults
    FaultRates rates_;
    uint64_t rng_ = 0;
    Stats stats_;
    uint64_t scanMs_ = 0;
    int maxBlockBytes_ = 255;
};

}  // namespace fxsim

#endif

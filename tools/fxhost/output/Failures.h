// fxhost's words for a failed exchange: what the bytes that came back show
// (nothing, a NAK, a reply cut off, a garbled one), what to check for each,
// and the driver's give-up codes named in words. The driver's own codes stay
// as they are; this is what the user reads beside them.
#ifndef FXHOST_FAILURES_H
#define FXHOST_FAILURES_H

#include "Options.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace fxhost {

// The largest block most controllers take, in data bytes.
constexpr int kControllerBlockLimit = 64;

enum class Fault { None, NoReply, Nak, Cut, Garbled };

// What a reply that failed was, from its bytes: nothing, the one byte NAK,
// the start of a data frame that stopped short, or anything else (a bad sum
// or framing).
Fault ClassifyReply(const QByteArray& reply, int expected);

// A short word for counts: "no reply", "NAK", "cut off", "garbled".
std::string FaultWord(Fault f);
// What a DataCom give-up code says (docs/return-codes.md).
std::string CodeMeaning(int32_t rc);
// A fault word as a JSON key: "no_reply", "nak", "cut_off", "garbled".
std::string FaultKey(const std::string& word);

// One failed exchange as the user is told of it.
struct FaultSeen {
    Fault fault = Fault::None;
    int blockBytes = -1;    // data bytes the request asked for; -1 not a block
    int blockUnits = -1;    // its units (words, bytes of bits, counters); -1 not a block
    std::string registers;  // the registers it asked for, "D0..D15"; empty unknown
    int received = 0;
    int expected = 0;
    int times = 0;          // exchanges that saw it, where counted; 0 not said
    // A block write or force that went out and whose reply was lost (no
    // reply, cut, garbled; not a NAK): the controller may have carried it out.
    bool mayHaveChanged = false;
};

// What a failed exchange of the request `frame` (of an entry of type
// regType; sent false when it was due but handed back unsent) showed.
FaultSeen FaultOf(const QByteArray& frame, const QString& regType, bool sent, const QByteArray& reply,
                  int expected);

// One line saying what happened and what to check.
std::string FaultAdvice(const FaultSeen& f, const Options& opts);

// The failed exchanges of one write or get: each fault with how often it
// came and the last of its kind, and the kind of the last.
struct FaultTally {
    std::array<FaultSeen, 5> seen;  // by Fault
    Fault last = Fault::None;
    bool mayHaveChanged = false;

    void Add(const FaultSeen& f);
    bool Empty() const { return last == Fault::None; }
};

// Each fault of the tally with what to check, "; " between them.
std::string TallyText(const FaultTally& t, const Options& opts);
// Into a JSON record: "fault", the key of the last, and "faults", each
// key's count.
void PutFaults(const FaultTally& t, QJsonObject* json);

// "retried 12, no reply 4": the DataCom results other than 1 by count.
std::string CodesText(const std::map<int, long long>& codes);

}  // namespace fxhost

#endif

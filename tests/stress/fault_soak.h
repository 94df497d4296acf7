// The fault soak: the communication loop against the controller model over
// a line that loses or damages requests on their way to the controller and
// drops, corrupts, truncates, refuses and delays replies, in segments of one
// fault kind (or all of them) at one rate. Every write reported done must be
// in the controller when it is reported; after each segment the faults stop
// and the rest of the invariants are checked.
#ifndef FX_FAULT_SOAK_H
#define FX_FAULT_SOAK_H

#include <cstdint>
#include <string>
#include <vector>

namespace fxstress {

enum class LineFault { None, Drop, CorruptOne, CorruptMany, Truncate, Nak, Late, DropRequest, CorruptRequest, Count };
const char* LineFaultName(LineFault f);

struct SoakConfig {
    uint64_t frames = 1000000;           // exchanges under faults, all segments together
    std::vector<double> rates = {0.01, 0.10, 0.30};
    uint32_t seed = 1;
    int retryLimit = 2;                  // negative: like 0, as the driver takes it
    int maxUnits = 32;
};

struct SoakSegment {
    std::string name;          // "drop@10%", "all@30%" ...
    uint64_t frames = 0;       // exchanges while the faults were on
    uint64_t settleFrames = 0; // exchanges after they stopped until the image matched
    uint64_t settleBound = 0;  // what one poll cycle plus the retries allow
};

struct SoakResult {
    uint64_t frames = 0;                             // every exchange, settling included
    uint64_t faults[int(LineFault::Count)] = {};     // exchanges by fault
    uint64_t corruptManyData = 0;                    // several-byte corruptions of a data reply
    uint64_t corruptManyAccepted = 0;                // ... that the sum let through
    uint64_t corruptManyWrongValues = 0;             // ... of those, with data that decodes differently
    uint64_t corruptOneAccepted = 0;                 // must stay 0
    uint64_t lateBytesDrained = 0;                   // late bytes the host flushed before sending
    uint64_t requestsLost = 0;                       // requests that never reached the controller
    uint64_t requestsDamaged = 0;                    // requests with one byte changed on the way
    uint64_t damagedRefused = 0;                     // ... answered with NAK
    uint64_t damagedUnanswered = 0;                  // ... stray bytes or a frame left incomplete
    uint64_t writeFramesHit = 0;                     // write and force frames lost or damaged
    uint64_t strayNaks = 0;                          // replies behind the NAK for an incomplete frame
    uint64_t writes = 0;                             // write entries queued
    uint64_t writesAcknowledged = 0;                 // reported 1
    uint64_t writesAcknowledgedMissing = 0;          // ... not in the controller then: must stay 0
    uint64_t writesFailed = 0;                       // reported 2
    uint64_t writesFailedLanded = 0;                 // ... in the controller all the same (reply lost)
    uint64_t writesFailedMissing = 0;                // ... not in the controller (request lost)
    uint64_t unwrittenBytesChanged = 0;              // bytes changed in bits nobody wrote: must stay 0
    uint64_t onceReads = 0;
    uint64_t onceReadsDone = 0;
    uint64_t onceReadsFailed = 0;
    uint64_t giveUps = 0;                            // DataCom give-up codes
    std::vector<SoakSegment> segments;
    std::vector<std::string> violations;             // empty when every invariant held
};

SoakResult RunSoak(const SoakConfig& config);

// The figures as text, one item a line.
std::string Describe(const SoakResult& r);

}  // namespace fxstress

#endif

// The scheduler's reply dispatch (mitsubishi_fx.cpp): judging a reply, the
// DataCom codes of an entry's end and the owners' notifications. No request
// builder uses these; they sit above the builders and the send queue.
#ifndef FX_SCHEDULER_H
#define FX_SCHEDULER_H

#include "Mitsubishi_FX.h"

#include <QList>

namespace fx {

// Why an entry ended, as handed to GetDriverReturnValue.
enum ReturnReason : int {
    kReasonSuccess = 0,       // code 1
    kReasonCheckFailed = 1,   // 11 + k: framing, sum, or not an acknowledgement
    kReasonNoReply = 2,       // 41 + k: an empty reply
    kReasonWrongLength = 3,   // 71 + k: not the request's recvLen
    kReasonNothingAsked = 4,  // 100: DataCom with no request outstanding
    kReasonUnused5 = 5,       // 111 + k: defined by the code table, produced by nothing
    kReasonUnused6 = 6,       // 141 + k: likewise
    kReasonUnused7 = 7,       // 171 + k: likewise
};

// The code of a ReturnReason for an owner kind (any other reason: 200).
int GetDriverReturnValue(int ownerKind, int reason);

// Judges the reply against the head request and stores its data; 1 or a
// failure code.
int DealDataOfLocalArea(QByteArray* reply, int replyLen);

// Calls the callback when the list's first entry is its owner's last one in
// the list, with 2 when the last entry was given up, else 1. Caller holds listMutex.
void quiryReadFinish(QList<RW_VAR>& list);

}  // namespace fx

#endif

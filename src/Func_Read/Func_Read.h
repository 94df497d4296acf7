// Read request builder: one block read frame per poll block or once-read entry.
#ifndef FX_FUNC_READ_H
#define FX_FUNC_READ_H

#include "Mitsubishi_FX.h"

namespace fx {

// Queues the read frame of `var`, a record in block form (common/BlockForm.h),
// in the send queue and starts a batch of one frame; a register type outside
// the table queues nothing and leaves ComInfo alone. Communication thread;
// caller holds listMutex.
void ReadRegister(RW_VAR* var);

}  // namespace fx

#endif

// Write request builders: force frames for bits, block writes for words, and
// the read-then-write pair of a single data register bit.
#ifndef FX_FUNC_WRITE_H
#define FX_FUNC_WRITE_H

#include "Mitsubishi_FX.h"

namespace fx {

// Queues the frames of a write entry and starts its batch; while the link is
// healthy also copies the value into the image ("D_bit" excepted). Called with
// the list mutex held, on the communication thread; takes the image mutex.
void WriteRegister(RW_VAR* var);
void WriteBool(RW_VAR* var);
void WriteAnalog(RW_VAR* var);
void WriteBool_D_Bit(RW_VAR* var);

}  // namespace fx

#endif

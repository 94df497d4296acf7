// Write request builders: force frames for bits, block writes for words, and
// the read-then-write pair of a single data register bit.
#ifndef FX_FUNC_WRITE_H
#define FX_FUNC_WRITE_H

#include "Mitsubishi_FX.h"
#include "common/RegisterTable.h"

namespace fx {

// Queues the frames of a write entry and starts its batch; while the link is
// healthy also copies the value into the image ("D_bit" excepted), taking the
// image mutex. Looks the entry's type up once and hands it down. A type
// outside the table queues nothing. Communication thread; caller holds listMutex.
void WriteRegister(RW_VAR* var);
// One force frame for the entry's first bit (bit types). Caller holds listMutex.
void WriteBool(const RegisterType& t, const RW_VAR& var);
// Block writes for the entry's words (word types and counters): one frame up
// to 127 words, else frames of at most maxUnits words (clamped to 1..127;
// counters whole). Caller holds listMutex.
void WriteAnalog(const RegisterType& t, const RW_VAR& var);
// The read-then-write pair of one data register bit ("D_bit"). Caller holds listMutex.
void WriteBool_D_Bit(const RegisterType& t, const RW_VAR& var);

}  // namespace fx

#endif

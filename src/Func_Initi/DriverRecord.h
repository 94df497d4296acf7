// The records the driver builds itself (poll blocks, screen writes).
#ifndef FX_DRIVER_RECORD_H
#define FX_DRIVER_RECORD_H

#include "Mitsubishi_FX.h"

namespace fx {

// The driver's own owner, the host tags of ComInfo, every other integer 0,
// empty texts.
inline RW_VAR DriverRecord(const ComInfo* ci)
{
    RW_VAR v;
    v.ownerKind = fx_contract::kDriverOwnerKind;
    v.ownerId = fx_contract::kDriverOwnerId;
    v.hostTag1 = ci ? ci->hostTag1 : 0;
    v.hostTag2 = ci ? ci->hostTag2 : 0;
    return v;
}

}  // namespace fx

#endif

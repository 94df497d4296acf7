#include "driver_instance.h"

#include "SendQueue.h"

#include <cstring>

extern "C" {
FX_EXPORT Mitsubishi_FX PLC_driver;
}

namespace {

// The instance as a freshly loaded library has it.
void Clear(Mitsubishi_FX& d)
{
    d.readList.clear();
    d.writeList.clear();
    d.onceReadList.clear();
    d.sendQueue.clear();
    d.flashArg1 = d.flashArg2 = d.flashArg3 = 0;
    // Drops the pointer without freeing the ComInfo.
    d.comInfo = nullptr;
    d.mode = fx::kModeNone;
    d.writeBurst = d.onceBurst = d.cycleCount = 0;
    d.lastFailed = false;
    d.callback = nullptr;
    d.callbackContext = 0;
    d.lineTiming = 0;
    std::memset(&d.localImage, 0, sizeof d.localImage);
}

}  // namespace

Mitsubishi_FX::Mitsubishi_FX() { Clear(*this); }

namespace fx {

void ResetInstance()
{
    Clear(PLC_driver);
    ForgetKeptFrame();
}

}  // namespace fx

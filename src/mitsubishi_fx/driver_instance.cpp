#include "driver_instance.h"

#include <cstring>

extern "C" {
FX_EXPORT Mitsubishi_FX PLC_driver;
}

Mitsubishi_FX::Mitsubishi_FX()
    : flashArg1(0),
      flashArg2(0),
      flashArg3(0),
      comInfo(nullptr),
      mode(fx::kModeNone),
      writeBurst(0),
      onceBurst(0),
      cycleCount(0),
      lastFailed(false),
      callback(nullptr),
      callbackContext(0),
      lineTiming(0)
{
    std::memset(&localImage, 0, sizeof localImage);
}

namespace fx {

void ResetInstance()
{
    Mitsubishi_FX& d = PLC_driver;
    d.readList.clear();
    d.writeList.clear();
    d.onceReadList.clear();
    d.sendQueue.clear();
    d.flashArg1 = d.flashArg2 = d.flashArg3 = 0;
    d.comInfo = nullptr;
    d.mode = kModeNone;
    d.writeBurst = d.onceBurst = d.cycleCount = 0;
    d.lastFailed = false;
    d.callback = nullptr;
    d.callbackContext = 0;
    d.lineTiming = 0;
    std::memset(&d.localImage, 0, sizeof d.localImage);
}

}  // namespace fx

// What a person can do about a port that did not open: the next step for
// each reason the serial line gives (fxserial::OpenFault), made here so that
// the serial line stays free of fxhost's words.
#ifndef FXHOST_PORT_ADVICE_H
#define FXHOST_PORT_ADVICE_H

#include "SerialLine.h"

#include <string>

namespace fxhost {

// "; ..." to append to Open's message, or "" where there is nothing to add.
// A device that is not there: the serial devices that are (PresentDevices)
// and, for a bare name such as "ttyUSB0", the /dev path it may have meant.
// Permission denied: the group that owns the device and how to join it. In
// use: the process of a lock file, and how to see who holds it.
std::string PortAdvice(const fxserial::OpenFailure& failure, const std::string& port);

// The serial devices under devRoot ("/dev"): the links of serial/by-id with
// the device each leads to (or that there are none), then the ttyUSB, ttyACM
// and ttyS nodes, a run of three or more numbers as one range
// ("/dev/ttyS0-ttyS31"); "" when there is no device at all.
std::string PresentDevices(const std::string& devRoot);

}  // namespace fxhost

#endif

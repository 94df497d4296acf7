/*
 * Renders raw line bytes as readable text for the trace, one byte at a time.
 */
#include "Printable.h"

#include "common/FxFrame.h"

#include <cstdio>

namespace fxsim {

std::string Printable(const char* p, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) {
        // Unsigned, because a negative char would be widened with its sign and print as more than
        // two hex digits, overrunning the eight-byte buffer below.
        const unsigned char c = static_cast<unsigned char>(p[i]);
        switch (c) {
        case static_cast<unsigned char>(fx::STX): s += "<STX>"; break;
        case static_cast<unsigned char>(fx::ETX): s += "<ETX>"; break;
        case static_cast<unsigned char>(fx::ACK): s += "<ACK>"; break;
        case static_cast<unsigned char>(fx::NAK): s += "<NAK>"; break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                s += static_cast<char>(c);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "<%02X>", c);
                s += hex;
            }
        }
    }
    return s;
}

}  // namespace fxsim

#include "Printable.h"

#include <cstdint>
#include <cstdio>

namespace fxhost {

namespace {

void Escape(std::string* out, const std::string& bytes)
{
    char buf[8];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
        *out += buf;
    }
}

// The length of the UTF-8 sequence at text[i] and its code point; 0 when
// the bytes there are no valid sequence (overlong, a surrogate, cut short).
size_t Utf8At(const std::string& text, size_t i, uint32_t* cp)
{
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > text.size())
        return 0;
    uint32_t v = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        const unsigned char b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (b & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < least[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *cp = v;
    return n;
}

}  // namespace

std::string Printable(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                Escape(&out, text.substr(i, 1));
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        uint32_t cp = 0;
        const size_t n = Utf8At(text, i, &cp);
        if (n == 0) {
            Escape(&out, text.substr(i, 1));
            ++i;
        } else {
            // C1 controls (U+0080..U+009F) act on a terminal as ESC sequences do.
            if (cp <= 0x9F)
                Escape(&out, text.substr(i, n));
            else
                out += text.substr(i, n);
            i += n;
        }
    }
    return out;
}

}  // namespace fxhost

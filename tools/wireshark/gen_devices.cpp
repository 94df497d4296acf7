// Writes the dissector's device map (fx_link_devices.lua) from the driver's
// register table, so that the dissector names devices by the very bases,
// sizes and numberings the driver uses. The build runs it; in a cross build
// it runs through the emulator.
//
//   fx_link_devices_gen OUT.lua
#include "common/BlockForm.h"
#include "common/RegisterTable.h"

#include <cstdio>
#include <string>

namespace {

// Word bytes of one element in a frame; 0 for bit devices, whose blocks are
// bytes of eight elements.
int WordBytes(const fx::RegisterType& t) { return fx::BlocksOfBytes(t) ? 0 : fx::WireBytesPerUnit(t); }

bool WriteTable(std::FILE* out)
{
    std::fputs("-- Written by the build (tools/wireshark/gen_devices.cpp) from the driver's\n"
               "-- register table; fx_link_values.lua loads it from its own folder.\n"
               "-- A row: name, word bytes per element (0 for bits), block address of\n"
               "-- element 0, force bit address of element 0 (-1 never forced), elements,\n"
               "-- number base, written offset.\n"
               "return {\n",
               out);
    for (const fx::RegisterType& t : fx::kRegisterTypes) {
        // "D_bit" names bits of area D's words: on the line they are D's frames.
        if (t.kind == fx::ElemKind::DBit)
            continue;
        char force[16] = "-1";
        if (t.forceBase >= 0)
            std::snprintf(force, sizeof force, "0x%04X", static_cast<unsigned>(t.forceBase));
        std::fprintf(out, "    { \"%s\", %d, 0x%04X, %s, %d, %d, %d },\n", t.name, WordBytes(t),
                     static_cast<unsigned>(t.readBase), force, t.capacity, t.numberBase, t.writtenOffset);
    }
    std::fputs("}\n", out);
    return !std::ferror(out);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.lua (the dissector's device map, from the register table)\n", argv[0]);
        return 2;
    }
    // Written beside OUT and renamed over it once whole: a failed run leaves
    // the last good map, never half of one.
    const std::string part = std::string(argv[1]) + ".part";
    std::FILE* out = std::fopen(part.c_str(), "w");
    if (!out) {
        std::perror(part.c_str());
        return 1;
    }
    const bool written = WriteTable(out);
    if (std::fclose(out) != 0 || !written || std::rename(part.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "%s: not written in full; the dissector would lack devices\n", argv[1]);
        std::remove(part.c_str());
        return 1;
    }
    return 0;
}

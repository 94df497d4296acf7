// Loads a driver library file with dlopen, as a host runtime does, resolves
// every name of the export map and calls the editor services, which need no
// set-up.
//   fx_load_check /path/to/libMitsubishi_FX.so.1
// Exit status 0 when the library loaded and answered, 1 otherwise.
#include "Mitsubishi_FX.h"
#include "fx_export_names.h"

#include <QString>

#include <cstdio>
#include <iterator>

#include <dlfcn.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fx_load_check LIBRARY\n");
        return 1;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "fx_load_check: %s\n", dlerror());
        return 1;
    }
    int failures = 0;
    for (const char* name : fxtest::kExportedNames) {
        if (!dlsym(lib, name)) {
            std::fprintf(stderr, "fx_load_check: %s not exported\n", name);
            ++failures;
        }
    }
    auto toInt = reinterpret_cast<decltype(&AddrStringToInt)>(dlsym(lib, "AddrStringToInt"));
    auto check = reinterpret_cast<decltype(&CheckAddrCorrect)>(dlsym(lib, "CheckAddrCorrect"));
    if (toInt && toInt(QStringLiteral("D_bit"), QStringLiteral("100.3")) != 1603) {
        std::fprintf(stderr, "fx_load_check: D_bit 100.3 is not element 1603\n");
        ++failures;
    }
    if (check) {
        int32_t n = -1;
        const QString text = check(QStringLiteral("32CV"), QStringLiteral("199"), &n, 1, 1, 1);
        if (text != QLatin1String("Address Format:ddd, range:200~255")) {
            std::fprintf(stderr, "fx_load_check: 32CV199: \"%s\"\n", text.toUtf8().constData());
            ++failures;
        }
    }
    dlclose(lib);
    if (failures == 0)
        std::printf("fx_load_check: %s loaded, %zu names resolved\n", argv[1],
                    std::size(fxtest::kExportedNames));
    return failures == 0 ? 0 : 1;
}

// A host that loads the installed driver with dlopen, built with the
// MitsubishiFX::headers target: the header's types, none of the library's
// symbols at link time.
//   fx_install_dlopen_host [LIBRARY]   (default: the library the package names)
// Exit status 0 when the library loaded and converted an address, 1 otherwise.
#include "Mitsubishi_FX.h"

#include <cstdio>

#include <dlfcn.h>

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : FX_LIBRARY;
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "fx_install_dlopen_host: %s\n", dlerror());
        return 1;
    }
    auto toInt = reinterpret_cast<decltype(&AddrStringToInt)>(dlsym(lib, "AddrStringToInt"));
    const int element = toInt ? toInt(QStringLiteral("SM"), QStringLiteral("8002")) : -1;
    dlclose(lib);
    if (element != 2) {
        std::fprintf(stderr, "fx_install_dlopen_host: SM8002 gave element %d, not 2\n", element);
        return 1;
    }
    std::printf("fx_install_dlopen_host: %s loaded\n", path);
    return 0;
}

#include "DriverApi.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fxhost {

namespace {

template <typename Fn>
bool Resolve(void* handle, const char* name, Fn* out, std::string* missing)
{
    dlerror();
    void* sym = dlsym(handle, name);
    if (!sym) {
        if (missing->empty())
            *missing = name;
        return false;
    }
    *out = reinterpret_cast<Fn>(sym);
    return true;
}

bool IsFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool DriverApi::Load(const std::string& libPath, std::string* error)
{
    // RTLD_NOW: a library with unresolved dependencies fails here, not in the
    // middle of the communication loop.
    void* h = dlopen(libPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = dlerror();
        *error = "cannot load the driver library " + libPath + ": " + (why ? why : "unknown error");
        return false;
    }
    std::string missing;
    Resolve(h, "SetComInfo", &SetComInfo, &missing);
    Resolve(h, "RegistCallBackFuncIntf", &RegistCallBackFuncIntf, &missing);
    Resolve(h, "FlashLocalRegister", &FlashLocalRegister, &missing);
    Resolve(h, "AddListReadVar", &AddListReadVar, &missing);
    Resolve(h, "AddListWriteVar", &AddListWriteVar, &missing);
    Resolve(h, "AddListOnceReadVar", &AddListOnceReadVar, &missing);
    Resolve(h, "ReCreatReadVarList", &ReCreatReadVarList, &missing);
    Resolve(h, "ComCommunication", &ComCommunication, &missing);
    Resolve(h, "DataCom", &DataCom, &missing);
    Resolve(h, "GetRegisterData", &GetRegisterData, &missing);
    Resolve(h, "SetRegisterData", &SetRegisterData, &missing);
    Resolve(h, "CheckAddrCorrect", &CheckAddrCorrect, &missing);
    Resolve(h, "AddrStringToInt", &AddrStringToInt, &missing);
    Resolve(h, "AddrMutilCopy", &AddrMutilCopy, &missing);
    Resolve(h, "PLC_driver", &instance, &missing);
    if (!missing.empty()) {
        *error = "the library " + libPath + " does not export '" + missing + "': not a driver library";
        *this = DriverApi();
        dlclose(h);
        return false;
    }
    std::string absent;
    Resolve(h, "SetLineTiming", &SetLineTiming, &absent);
    handle = h;
    path = libPath;
    return true;
}

std::string DefaultLibraryPath()
{
    const std::string soname = "libMitsubishi_FX.so.1";
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        buf[n] = '\0';
        std::string dir(buf);
        const size_t slash = dir.find_last_of('/');
        dir.erase(slash == std::string::npos ? 0 : slash);
        // The build tree (bin/ beside the library), then an installed tree.
        const std::string libdir = FXHOST_INSTALL_LIBDIR;
        std::vector<std::string> candidates = {dir + "/../" + soname, dir + "/../lib/" + soname};
        candidates.push_back(libdir.rfind('/', 0) == 0 ? libdir + "/" + soname : dir + "/../" + libdir + "/" + soname);
        for (const std::string& c : candidates)
            if (IsFile(c))
                return c;
    }
    if (IsFile(FXHOST_FALLBACK_LIB))
        return FXHOST_FALLBACK_LIB;
    // Let the dynamic loader search its path.
    return soname;
}

}  // namespace fxhost

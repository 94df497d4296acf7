// A driver library for the end-to-end tests. Every exported name forwards to
// the real driver (the library named by FX_SHIM_DRIVER), except that
// SetRegisterData queues nothing and returns 0, as the driver does when its
// write list is full, for a write whose first element is the one named by
// FX_SHIM_FULL ("TYPE:ELEMENT", e.g. "D:500").
#include "Mitsubishi_FX.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {

// Looks a name up in the real driver and ends the process when the library or the name is missing.
// It therefore never returns null, and the forwarders call the result unchecked.
void* RealSymbol(const char* name)
{
    // The lambda runs once, on the first lookup, and later lookups share its handle. The library
    // is not closed again, so the function pointers kept by the forwarders stay valid.
    static void* const handle = [] {
        const char* path = std::getenv("FX_SHIM_DRIVER");
        // RTLD_LOCAL keeps the driver's names, which are the same as those exported here, out of
        // the global lookup. RTLD_NOW makes an unresolved symbol fail here instead of in the
        // middle of a test.
        void* h = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (!h) {
            std::fprintf(stderr, "driver shim: cannot load FX_SHIM_DRIVER: %s\n", path ? dlerror() : "not set");
            std::abort();
        }
        return h;
    }();
    void* sym = dlsym(handle, name);
    if (!sym) {
        std::fprintf(stderr, "driver shim: the driver lacks %s\n", name);
        std::abort();
    }
    return sym;
}

template <typename Fn>
Fn Real(const char* name)
{
    return reinterpret_cast<Fn>(RealSymbol(name));
}

// Takes the pointer type from the header's own declaration, so a forwarder whose arguments do not
// fit it will not compile. The static makes each forwarder look its name up once, on its first
// call.
#define REAL(name) static const auto real = Real<decltype(&::name)>(#name)

// The variable is read again on each call. Unset, or without a colon, it matches no write.
bool ListFullFor(const QString& regType, int32_t regAddr)
{
    const char* full = std::getenv("FX_SHIM_FULL");
    const char* colon = full ? std::strchr(full, ':') : nullptr;
    if (!colon)
        return false;
    // For "D:500" the colon is at offset 1, so the type is "D" and atoi gives 500. The type is
    // compared exactly, case included.
    return regType == QString::fromLatin1(full, static_cast<int>(colon - full)) && regAddr == std::atoi(colon + 1);
}

}  // namespace

// Hosts check that the instance is exported; its contents are opaque.
char g_shimInstance __asm__("PLC_driver") = 0;

extern "C" {

void SetComInfo(ComInfo* info)
{
    REAL(SetComInfo);
    real(info);
}

void RegistCallBackFuncIntf(CallBackFuncIntf callback, int32_t context)
{
    REAL(RegistCallBackFuncIntf);
    real(callback, context);
}

void FlashLocalRegister(int32_t a1, int32_t a2, int32_t a3)
{
    REAL(FlashLocalRegister);
    real(a1, a2, a3);
}

int32_t AddListReadVar(RW_VAR* var)
{
    REAL(AddListReadVar);
    return real(var);
}

int32_t AddListWriteVar(RW_VAR* var)
{
    REAL(AddListWriteVar);
    return real(var);
}

int32_t AddListOnceReadVar(RW_VAR* var)
{
    REAL(AddListOnceReadVar);
    return real(var);
}

int32_t ReCreatReadVarList(QList<Keyboard>& vars)
{
    REAL(ReCreatReadVarList);
    return real(vars);
}

Protocol* ComCommunication()
{
    REAL(ComCommunication);
    return real();
}

int32_t DataCom(QByteArray* reply)
{
    REAL(DataCom);
    return real(reply);
}

int32_t GetRegisterData(const QString& regType, int32_t regAddr, int32_t stationNo, QByteArray* values,
                                  int32_t regCount)
{
    REAL(GetRegisterData);
    return real(regType, regAddr, stationNo, values, regCount);
}

int32_t SetRegisterData(const QString& regType, int32_t regAddr, int32_t stationNo, QByteArray* values,
                                  int32_t regCount)
{
    REAL(SetRegisterData);
    // Only the first element counts: with "D:500", a write starting at 495 goes to the driver even
    // if it runs over 500.
    if (ListFullFor(regType, regAddr))
        return 0;
    return real(regType, regAddr, stationNo, values, regCount);
}

QString CheckAddrCorrect(const QString& regType, const QString& addrText, int32_t* addrValue,
                                   int32_t elemCount, int32_t language, int32_t addrKind)
{
    REAL(CheckAddrCorrect);
    return real(regType, addrText, addrValue, elemCount, language, addrKind);
}

int32_t AddrStringToInt(QString regType, QString addrText)
{
    REAL(AddrStringToInt);
    return real(regType, addrText);
}

QString AddrMutilCopy(const QString& regType, int32_t startNum, int32_t copyCount, int32_t step,
                                QStringList& addrTexts, QVector<int>& addrNums, int32_t language)
{
    REAL(AddrMutilCopy);
    return real(regType, startNum, copyCount, step, addrTexts, addrNums, language);
}

}  // extern "C"

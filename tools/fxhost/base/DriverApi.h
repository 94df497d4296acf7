// The driver as a host sees it: a shared library opened with dlopen whose
// exported functions are found by their plain names.
#ifndef FXHOST_DRIVER_API_H
#define FXHOST_DRIVER_API_H

#include "Mitsubishi_FX.h"

#include <string>

namespace fxhost {

struct DriverApi {
    decltype(&::SetComInfo) SetComInfo = nullptr;
    decltype(&::RegistCallBackFuncIntf) RegistCallBackFuncIntf = nullptr;
    decltype(&::FlashLocalRegister) FlashLocalRegister = nullptr;
    decltype(&::AddListReadVar) AddListReadVar = nullptr;
    decltype(&::AddListWriteVar) AddListWriteVar = nullptr;
    decltype(&::AddListOnceReadVar) AddListOnceReadVar = nullptr;
    decltype(&::ReCreatReadVarList) ReCreatReadVarList = nullptr;
    decltype(&::ComCommunication) ComCommunication = nullptr;
    decltype(&::DataCom) DataCom = nullptr;
    decltype(&::GetRegisterData) GetRegisterData = nullptr;
    decltype(&::SetRegisterData) SetRegisterData = nullptr;
    decltype(&::CheckAddrCorrect) CheckAddrCorrect = nullptr;
    decltype(&::AddrStringToInt) AddrStringToInt = nullptr;
    decltype(&::AddrMutilCopy) AddrMutilCopy = nullptr;
    void* instance = nullptr;  // PLC_driver: only its presence is checked
    // An extension: nullptr in a driver library older than it.
    decltype(&::SetLineTiming) SetLineTiming = nullptr;

    void* handle = nullptr;
    std::string path;

    // Opens the library and resolves every exported name of the host
    // contract, and the extensions it has. On failure returns
    // false with a one-line reason in *error; nothing stays loaded then.
    bool Load(const std::string& libPath, std::string* error);
};

// The library built beside the running executable (bin/../), else the path
// the build recorded.
std::string DefaultLibraryPath();

}  // namespace fxhost

#endif

// A clean driver instance for every test, a host record, a recording callback
// and a host loop that plays exchanges against the in-process controller.
#ifndef FX_TEST_DRIVER_FIXTURE_H
#define FX_TEST_DRIVER_FIXTURE_H

#include "FxController.h"
#include "Mitsubishi_FX.h"
#include "mitsubishi_fx/driver_instance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace fxtest {

struct CallbackCall {
    int arg, ownerKind, ownerId, result;
    bool operator==(const CallbackCall& o) const
    {
        return arg == o.arg && ownerKind == o.ownerKind && ownerId == o.ownerId && result == o.result;
    }
};
inline std::ostream& operator<<(std::ostream& os, const CallbackCall& c)
{
    return os << "{" << c.arg << "," << c.ownerKind << "," << c.ownerId << "," << c.result << "}";
}

inline std::vector<CallbackCall>& Calls()
{
    static std::vector<CallbackCall> calls;
    return calls;
}

inline int32_t RecordCallback(int32_t arg, int32_t kind, int32_t id, int32_t result)
{
    Calls().push_back({arg, kind, id, result});
    return 0;
}

// Puts the one driver instance back to its state right after loading.
inline void ResetDriver() { fx::ResetInstance(); }

inline QString S(const char* s) { return QString::fromLatin1(s); }
inline QByteArray B(std::initializer_list<int> bytes)
{
    QByteArray a;
    for (int b : bytes)
        a.append(static_cast<char>(b));
    return a;
}

// Bytes written as hexadecimal pairs: "02 30 31" is the three bytes.
inline QByteArray Hex(const char* text)
{
    QByteArray out;
    for (const QByteArray& part : QByteArray(text).split(' ')) {
        if (!part.isEmpty())
            out.append(static_cast<char>(part.toInt(nullptr, 16)));
    }
    return out;
}

inline RW_VAR Var(const char* type, int addr, int count, QByteArray data = QByteArray(), int ownerKind = 0,
                  int ownerId = 0)
{
    RW_VAR v;
    v.regType = S(type);
    v.regAddr = addr;
    v.regCount = count;
    v.data = data;
    v.ownerKind = ownerKind;
    v.ownerId = ownerId;
    v.accessKind = data.isEmpty() ? 0 : 1;
    return v;
}

inline Keyboard Key(const char* type, int addr, int count)
{
    Keyboard k;
    k.regType = S(type);
    k.regAddr = addr;
    k.regCount = count;
    return k;
}

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDriver();
        info = ComInfo();
        info.maxUnits = 32;
        info.retryLimit = 2;
        info.runMode = 2;
        info.callbackArg = 77;
        SetComInfo(&info);
        RegistCallBackFuncIntf(&RecordCallback, 0);
        Calls().clear();
    }
    void TearDown() override { ResetDriver(); }

    // One exchange of the host loop against the controller: the DataCom code,
    // or -1 when nothing was due. `sent` receives the frame.
    int Round(fxsim::FxController& plc, QByteArray* sent = nullptr)
    {
        Protocol* p = ComCommunication();
        if (!p)
            return -1;
        const QByteArray frame = p->sendData.left(p->sendLen);
        if (sent)
            *sent = frame;
        QByteArray reply = plc.Answer(frame);
        return DataCom(&reply);
    }

    // Runs exchanges until a whole poll cycle has completed with no write or
    // once-read left, bounded.
    void RunUntilQuiet(fxsim::FxController& plc, int maxRounds = 10000)
    {
        int idle = 0;
        for (int i = 0; i < maxRounds; ++i) {
            Round(plc);
            const bool pending = !PLC_driver.writeList.isEmpty() || !PLC_driver.onceReadList.isEmpty() ||
                                 !PLC_driver.sendQueue.isEmpty();
            idle = (!pending && info.cycleDone == 1) ? idle + 1 : 0;
            if (idle > PLC_driver.readList.size() + 1)
                return;
        }
        FAIL() << "the loop did not settle";
    }

    ComInfo info;
};

}  // namespace fxtest

#endif

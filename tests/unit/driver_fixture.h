// A clean driver instance for every test, a host record, a recording callback,
// a host loop that plays exchanges against the in-process controller, and
// checks of the image and of the records the driver builds.
#ifndef FX_TEST_DRIVER_FIXTURE_H
#define FX_TEST_DRIVER_FIXTURE_H

#include "FxController.h"
#include "fx_test_support.h"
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

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDriver();
        info = HostRecord(32, 2, 77);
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

// Every byte of the image outside [offset, offset + bytes) is as in `before`.
inline void ExpectImageSameOutside(const fx::LocalImage& before, size_t offset, size_t bytes)
{
    const char* now = reinterpret_cast<const char*>(&PLC_driver.localImage);
    const char* was = reinterpret_cast<const char*>(&before);
    EXPECT_EQ(std::memcmp(now, was, offset), 0);
    EXPECT_EQ(std::memcmp(now + offset + bytes, was + offset + bytes, sizeof(fx::LocalImage) - offset - bytes), 0);
}

// A record the driver built itself, a poll block or a queued screen write:
// the screens' owner (kind 0, id -1), the host tags of the ComInfo record,
// the auxiliary and reserved words 0.
inline void ExpectDriverRecord(const RW_VAR& r, const ComInfo& info, int accessKind, int stationNo)
{
    EXPECT_EQ(r.ownerKind, 0);
    EXPECT_EQ(r.ownerId, -1);
    EXPECT_EQ(r.accessKind, accessKind);
    EXPECT_EQ(r.hostTag1, info.hostTag1);
    EXPECT_EQ(r.hostTag2, info.hostTag2);
    EXPECT_EQ(r.reserved1, 0);
    EXPECT_EQ(r.reserved2, 0);
    EXPECT_EQ(r.auxWord1, 0);
    EXPECT_EQ(r.auxWord2, 0);
    EXPECT_EQ(r.stationNo, stationNo);
}

}  // namespace fxtest

#endif

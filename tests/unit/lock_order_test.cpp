// The lock order the driver documents (list mutex, then image mutex) is
// checked by its lock guard in the test builds: a reversed order aborts at
// the lock that breaks it, on every run, not only when two threads happen to
// deadlock on it.
#include "driver_fixture.h"

#include "mitsubishi_fx/LockGuard.h"

using namespace fxtest;

namespace {

class LockOrderDeathTest : public DriverTest {
protected:
    void SetUp() override
    {
#ifndef FX_CHECK_LOCK_ORDER
        GTEST_SKIP() << "built without FX_CHECK_LOCK_ORDER";
#endif
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        DriverTest::SetUp();
    }
};

TEST_F(LockOrderDeathTest, TheDocumentedOrderPasses)
{
    {
        fx::LockGuard lists(PLC_driver.listMutex);
        fx::LockGuard image(PLC_driver.imageMutex);
    }
    // One after the other, never both: any order.
    { fx::LockGuard image(PLC_driver.imageMutex); }
    { fx::LockGuard lists(PLC_driver.listMutex); }
    SUCCEED();
}

TEST_F(LockOrderDeathTest, TheListMutexUnderTheImageMutexAborts)
{
    EXPECT_DEATH(
        {
            fx::LockGuard image(PLC_driver.imageMutex);
            fx::LockGuard lists(PLC_driver.listMutex);
        },
        "");
}

// A second hold of a non-recursive mutex would hang the thread; the check
// turns it into an abort, as the callback contract's forbidden calls would be.
TEST_F(LockOrderDeathTest, ASecondHoldOfOneMutexAborts)
{
    EXPECT_DEATH(
        {
            fx::LockGuard lists(PLC_driver.listMutex);
            AddListWriteVar(nullptr);
        },
        "");
    EXPECT_DEATH(
        {
            fx::LockGuard image(PLC_driver.imageMutex);
            QByteArray values;
            GetRegisterData(S("D"), 0, 0, &values, 1);
        },
        "");
}

}  // namespace

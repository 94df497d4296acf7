// The driver library the fxhost tests run against, loaded once, and a
// screen of variables parsed through it.
#ifndef FXHOST_TEST_DRIVER_H
#define FXHOST_TEST_DRIVER_H

#include "DriverApi.h"
#include "Variables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fxhost {

inline const DriverApi& Api()
{
    static DriverApi api;
    static bool loaded = [] {
        std::string error;
        const bool ok = api.Load(FX_LIBRARY_PATH, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }();
    EXPECT_TRUE(loaded);
    return api;
}

inline std::vector<Variable> Screen(const std::vector<std::string>& texts)
{
    std::vector<Variable> vars;
    for (const std::string& text : texts) {
        Variable v;
        std::string error;
        EXPECT_TRUE(ParseVariable(Api(), text, 0, &v, &error)) << text << ": " << error;
        vars.push_back(v);
    }
    return vars;
}

}  // namespace fxhost

#endif

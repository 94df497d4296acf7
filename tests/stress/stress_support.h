// Shared pieces of the stress test and the fault soak: the shared test
// helpers, and a screen of variables covering every register type.
#ifndef FX_STRESS_SUPPORT_H
#define FX_STRESS_SUPPORT_H

#include "fx_test_support.h"

#include <QList>

namespace fxstress {

using fxtest::CountImageMismatches;
using fxtest::FillController;
using fxtest::HostRecord;
using fxtest::IsBitKind;
using fxtest::IsReplyCode;
using fxtest::Key;
using fxtest::Keys;
using fxtest::Owner;
using fxtest::ResetDriver;
using fxtest::S;
using fxtest::ScreenVar;
using fxtest::Var;

// Every register type, with neighbours, overlaps, frame-sized runs and the
// last elements of each range. M stays below 1536: above it the controller's
// bytes are shared with C and SM.
inline const QList<ScreenVar>& Screen()
{
    static const QList<ScreenVar> screen = {
        {"X", fx::RegId::X, 0, 16},        {"X", fx::RegId::X, 250, 6},     {"Y", fx::RegId::Y, 3, 10},
        {"Y", fx::RegId::Y, 200, 56},      {"M", fx::RegId::M, 0, 1},       {"M", fx::RegId::M, 5, 40},
        {"M", fx::RegId::M, 100, 600},     {"M", fx::RegId::M, 1000, 300},  {"SM", fx::RegId::SM, 0, 16},
        {"SM", fx::RegId::SM, 250, 6},     {"S", fx::RegId::S, 990, 10},    {"S", fx::RegId::S, 3, 70},
        {"T", fx::RegId::T, 0, 40},        {"C", fx::RegId::C, 0, 8},       {"C", fx::RegId::C, 250, 6},
        {"D", fx::RegId::D, 100, 10},      {"D", fx::RegId::D, 105, 40},    {"D", fx::RegId::D, 1000, 140},
        {"D", fx::RegId::D, 1500, 16},     {"D", fx::RegId::D, 3000, 100},  {"D", fx::RegId::D, 7990, 10},
        {"SD", fx::RegId::SD, 0, 20},      {"TV", fx::RegId::TV, 0, 8},     {"TV", fx::RegId::TV, 255, 1},
        {"CV", fx::RegId::CV, 0, 4},       {"CV", fx::RegId::CV, 190, 10},  {"32CV", fx::RegId::CV32, 0, 80},
        {"32CV", fx::RegId::CV32, 50, 12}, {"D_bit", fx::RegId::DBit, 1603, 1},
        {"D_bit", fx::RegId::DBit, 127990, 10},
    };
    return screen;
}

}  // namespace fxstress

#endif

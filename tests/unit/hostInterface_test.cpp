// The editor's address services: type check, address conversion, the full
// address check with its messages, and the multi-copy runs.
#include "common/RegisterTable.h"
#include "hostInterface/hostInterface.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QVector>
#include <climits>
#include <string>
#include <thread>
#include <vector>

namespace {

// Tests the address services by table: fx::fn_checkAddrType, AddrStringToInt, CheckAddrCorrect,
// AddrMutilCopy and the two run generators behind such copies. Checking an address goes in steps:
// the type must fit the address kind, the text becomes an element number, and that number with the
// element count must stay in the type's range. Copy runs start from a number instead, and
// addresses past the limit are replaced by the last one. Language 0 selects Chinese texts and 1
// English; the unknown codes tried, 2 and -1, give none. Results are converted to standard strings
// and vectors for comparison.
std::string U8(const QString& s) { return s.toUtf8().toStdString(); }

// Decodes explicitly as UTF-8, so the escaped Chinese bytes and the fullwidth digits in the tables
// do not depend on the locale.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

std::vector<std::string> U8List(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(U8(s));
    return out;
}

std::vector<int> IntList(const QVector<int>& v) { return std::vector<int>(v.begin(), v.end()); }

// Messages, byte for byte.
const char kMismatchZh[] =
    "\xe5\xaf\x84\xe5\xad\x98\xe5\x99\xa8\xe5\x92\x8c\xe5\x9c\xb0\xe5\x9d\x80\xe7\xb1\xbb\xe5\x9e"
    "\x8b\xe4\xb8\x8d\xe5\x8c\xb9\xe9\x85\x8d!";
// Messages are compared in full, so wording and punctuation here must stay identical to what the
// services return.
const char kMismatchEn[] = "The register and address type isn't match!";
const char kEmptyZh[] =
    "\xe5\xaf\x84\xe5\xad\x98\xe5\x99\xa8\xe5\x9c\xb0\xe5\x9d\x80\xe4\xb8\x8d\xe8\x83\xbd\xe4\xb8"
    "\xba\xe7\xa9\xba!";
const char kEmptyEn[] = "The register address can not be null!";
const char kSpaceZh[] =
    "\xe5\xaf\x84\xe5\xad\x98\xe5\x99\xa8\xe5\x9c\xb0\xe5\x9d\x80\xe4\xb8\x8d\xe8\x83\xbd\xe5\x8c"
    "\x85\xe5\x90\xab\xe7\xa9\xba\xe6\xa0\xbc!";
const char kSpaceEn[] = "The register address can not contain spaces!";
const char kNoRegZh[] = "\xe6\x97\xa0\xe6\xad\xa4\xe5\xaf\x84\xe5\xad\x98\xe5\x99\xa8!";
const char kNoRegEn[] = "Didn't have this register!";
const char kQuestionZh[] =
    "\xe5\xa4\x8d\xe5\x88\xb6\xe5\xb7\xb2\xe8\xb6\x85\xe5\x87\xba\xe5\x9c\xb0\xe5\x9d\x80\xe6\x9c"
    "\x80\xe5\xa4\xa7\xe9\x99\x90\xe5\x88\xb6, \xe6\x98\xaf\xe5\x90\xa6\xe7\xbb\xa7\xe7\xbb\xad\xe5"
    "\xa4\x8d\xe5\x88\xb6?";
const char kQuestionEn[] =
    "Copy has exceeded the maximum limit of the address, and whether to continue copying?";

// A type's address format and range in both languages.
struct RangeText {
    const char* zh;
    const char* en;
};
// The arguments must be string literals, because they are joined to the fixed parts by literal
// concatenation. One use fills both languages, which keeps their format and limits equal.
#define FX_RANGE(fmt, range) \
    RangeText{"\xe5\x9c\xb0\xe5\x9d\x80\xe6\xa0\xbc\xe5\xbc\x8f:" fmt ", \xe8\x8c\x83\xe5\x9b\xb4:" range, \
              "Address Format:" fmt ", range:" range}
// Types with the same limits share a text in the tables below: X and Y use kRangeX, M and D
// kRangeM, SM and SD kRangeSM, and T, C and TV kRangeT.
const RangeText kRangeX = FX_RANGE("ooo", "0~377"), kRangeM = FX_RANGE("dddd", "0~7999"),
                kRangeSM = FX_RANGE("dddd", "8000~8255"), kRangeS = FX_RANGE("ddd", "0~999"),
                kRangeT = FX_RANGE("ddd", "0~255"), kRangeCV = FX_RANGE("ddd", "0~199"),
                kRange32CV = FX_RANGE("ddd", "200~255");
#undef FX_RANGE
// D_bit's text adds the bit numbers, and its Chinese format the bit's place.
const char kRangeDBitZh[] =
    "\xe5\x9c\xb0\xe5\x9d\x80\xe6\xa0\xbc\xe5\xbc\x8f:ddd.DD, \xe8\x8c\x83\xe5\x9b\xb4:0.0~7999.15, "
    "DD\xe4\xbd\x8d\xe5\x9c\xb0\xe5\x9d\x80" "0~15";
const char kRangeDBitEn[] = "Address Format:ddd, range:0.0~7999.15, DD-bit addresses 0~15";

// Preset for an output number, chosen so that no row expects it as a real result; finding it
// afterwards proves that the service did not write.
constexpr int kUnwritten = 0x5a5a5a;

}  // namespace

// Kind 0 stands for bit devices and 1 for word devices; any other kind tried is a mismatch for
// whatever type. D_bit belongs to the bit group although it lives in a word register. The result
// is 1 for a fit and -2 for a mismatch.
TEST(HostInterface, CheckAddrTypeMatchesGroupToAddressKind)
{
    const char* const kKeep = "<kept>";
    struct Row {
        const char* type;
        int addrKind;
        int language;
        int result;
        const char* message;  // kKeep: the message must be left as it was
    };
    const Row rows[] = {
        {"X", 0, 1, 1, kKeep},      {"Y", 0, 1, 1, kKeep},      {"M", 0, 1, 1, kKeep},
        {"SM", 0, 1, 1, kKeep},     {"S", 0, 1, 1, kKeep},      {"T", 0, 1, 1, kKeep},
        {"C", 0, 1, 1, kKeep},      {"D_bit", 0, 1, 1, kKeep},  {"D", 1, 1, 1, kKeep},
        {"SD", 1, 1, 1, kKeep},     {"TV", 1, 1, 1, kKeep},     {"CV", 1, 1, 1, kKeep},
        {"32CV", 1, 1, 1, kKeep},
        // Names outside the vocabulary, including other spellings of real
        // ones, count as word devices.
        {"Q", 1, 1, 1, kKeep},      {"", 1, 1, 1, kKeep},       {"x", 1, 1, 1, kKeep},
        {"d_bit", 1, 1, 1, kKeep},  {"x", 0, 1, -2, kMismatchEn},
        {"X", 1, 1, -2, kMismatchEn}, {"D_bit", 1, 0, -2, kMismatchZh},
        {"M", 1, 1, -2, kMismatchEn}, {"D", 0, 1, -2, kMismatchEn},
        {"32CV", 0, 0, -2, kMismatchZh}, {"Q", 0, 1, -2, kMismatchEn},
        {"X", 2, 1, -2, kMismatchEn}, {"D", 2, 1, -2, kMismatchEn},
        {"D", -1, 1, -2, kMismatchEn}, {"Q", 2, 0, -2, kMismatchZh},
        // No text for an unknown language: the message stays as it was.
        {"D", 0, 2, -2, kKeep},     {"X", 1, -1, -2, kKeep},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " kind " + std::to_string(r.addrKind) + " lang " +
                     std::to_string(r.language));
        // The message starts with a marker rather than empty, so a call that clears it on success
        // is caught as well as one that writes a wrong text.
        QString message = Q(kKeep);
        EXPECT_EQ(fx::fn_checkAddrType(message, Q(r.type), r.language, r.addrKind), r.result);
        EXPECT_EQ(U8(message), r.message);
    }
}

// X and Y read octal, so "377" is 3 * 64 + 7 * 8 + 7 = 255. SM and SD subtract 8000 and 32CV 200,
// which turns the first address into element 0. D_bit needs a word, a point and a bit from 0 to
// 15, and yields word * 16 + bit: "10.5" is 165.
TEST(HostInterface, AddrStringToIntConvertsInTheTypesNotation)
{
    // Texts far longer than an int can hold. A thousand ones must fail as out of range, while a
    // thousand zeros before a 7 are still just 7.
    const std::string longDigits(1000, '1');
    const std::string longZeros = std::string(1000, '0') + "7";
    struct Row {
        const char* type;
        std::string text;
        // A text that fails to convert counts as -1, and the type's offset is still subtracted: -1
        // - 8000 = -8001 for SM, -1 - 200 = -201 for 32CV. A negative result therefore covers both
        // bad text and an address below the range, such as SM "7999" with -1.
        int expected;
    };
    const Row rows[] = {
        {"X", "377", 255},
        {"X", "0377", 255},
        {"Y", "400", 256},
        {"X", "8", -1},
        {"X", "9", -1},
        {"X", "", -1},
        {"M", "7999", 7999},
        {"D", "-5", -5},
        {"D", "abc", -1},
        {"SM", "8000", 0},
        {"SM", "8255", 255},
        {"SM", "7999", -1},
        {"SD", "abc", -8001},
        {"SM", "", -8001},
        {"32CV", "200", 0},
        {"32CV", "255", 55},
        {"32CV", "199", -1},
        {"32CV", "abc", -201},
        {"CV", "199", 199},
        {"D_bit", "7999.15", 127999},
        {"D_bit", "10.5", 165},
        {"D_bit", "10.05", 165},
        {"D_bit", "0.0", 0},
        {"D_bit", "10.16", -1},
        {"D_bit", "10.005", -1},
        {"D_bit", "10.-1", -1},
        {"D_bit", "10", -1},
        {"D_bit", "1.2.3", -1},
        {"D_bit", "..", -1},
        {"D_bit", ".5", -1},
        {"D_bit", "10.", -1},
        {"D_bit", "a.5", -1},
        {"D_bit", "-1.5", -11},  // refused later by the range check
        {"D_bit", "134217727.15", INT_MAX},
        {"D_bit", "134217728.0", -1},  // word * 16 is past int
        {"D_bit", "-134217728.0", INT_MIN},
        {"D_bit", "-134217729.0", -1},
        {"D_bit", longDigits + ".1", -1},
        // Names outside the vocabulary convert in decimal; matching is exact.
        {"Q", "12", 12},
        {"Q", "abc", -1},
        {"x", "10", 10},
        {"d_bit", "10.5", -1},
        // Odd texts get the conversion's own answer: a sign is accepted,
        // white space at either end is skipped, other digits are not digits.
        {"D", "+5", 5},
        {"D", " 5", 5},
        {"D", "5 ", 5},
        {"D", "\t5", 5},
        {"D", "\xef\xbc\x91\xef\xbc\x92", -1},  // fullwidth "12"
        {"X", "\xef\xbc\x91\xef\xbc\x92", -1},
        {"D", "1 2", -1},
        {"D", "0x10", -1},
        {"D", "2147483647", INT_MAX},
        {"D", "2147483648", -1},
        {"D", longDigits, -1},
        {"D", longZeros, 7},
        {"SM", "-2147483648", -8001},  // element number would be past int
        {"32CV", "-2147483648", -201},
        {"SM", "-2147475648", INT_MIN},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " \"" + r.text.substr(0, 40) + "\"");
        // The text is cut to 40 characters in the trace only; the conversion receives all of it.
        EXPECT_EQ(AddrStringToInt(Q(r.type), Q(r.text.c_str())), r.expected);
    }
}

// The checks run in a fixed order and the first failure decides the message: type against kind,
// empty text, space, unknown register, range. An empty message means the address is accepted,
// except with an unknown language, where a failure has no text either.
TEST(HostInterface, CheckAddrCorrectAcceptsOrNamesTheFirstFailedCheck)
{
    const std::string longDigits(5000, '9');
    struct Row {
        const char* type;
        std::string text;
        // Elements used from the address onwards; the last one must still be in range. D7990 with
        // 10 elements ends at D7999 and passes, with 11 it fails.
        int elemCount;
        int language;
        int addrKind;
        const char* message;
        int value;  // kUnwritten: *addrValue must not be touched
    };
    // The number is stored once the text has been converted, so the unknown-register and range
    // failures still deliver it: X "400" reports the range and yields 256. Failures before the
    // conversion leave the preset in place. With a count of INT_MAX, start plus count would
    // overflow an int, and such rows must be refused rather than wrap to a small sum.
    const Row rows[] = {
        {"X", "377", 1, 1, 0, "", 255},
        {"X", "0377", 1, 1, 0, "", 255},
        {"X", "400", 1, 1, 0, kRangeX.en, 256},
        {"X", "8", 1, 1, 0, kRangeX.en, -1},
        {"X", "0", 256, 1, 0, "", 0},
        {"X", "0", 257, 1, 0, kRangeX.en, 0},
        {"Y", "377", 2, 0, 0, kRangeX.zh, 255},
        {"M", "7999", 1, 1, 0, "", 7999},
        {"M", "8000", 1, 0, 0, kRangeM.zh, 8000},
        {"D", "-5", 1, 1, 1, kRangeM.en, -5},
        {"D", "7990", 10, 1, 1, "", 7990},
        {"D", "7990", 11, 1, 1, kRangeM.en, 7990},
        {"SM", "8000", 1, 1, 0, "", 0},
        {"SM", "8255", 1, 1, 0, "", 255},
        {"SM", "8255", 2, 1, 0, kRangeSM.en, 255},
        {"SM", "7999", 1, 1, 0, kRangeSM.en, -1},
        {"SD", "8256", 1, 0, 1, kRangeSM.zh, 256},
        {"S", "999", 1, 1, 0, "", 999},
        {"S", "1000", 1, 0, 0, kRangeS.zh, 1000},
        {"S", "-1", 1, 1, 0, kRangeS.en, -1},
        {"T", "255", 1, 1, 0, "", 255},
        {"C", "256", 1, 1, 0, kRangeT.en, 256},
        {"TV", "256", 1, 0, 1, kRangeT.zh, 256},
        {"CV", "199", 1, 1, 1, "", 199},
        {"CV", "200", 1, 1, 1, kRangeCV.en, 200},
        {"CV", "200", 1, 0, 1, kRangeCV.zh, 200},
        {"32CV", "200", 1, 1, 1, "", 0},
        {"32CV", "255", 1, 1, 1, "", 55},
        {"32CV", "199", 1, 0, 1, kRange32CV.zh, -1},
        {"32CV", "abc", 1, 1, 1, kRange32CV.en, -201},
        {"D_bit", "7999.15", 1, 1, 0, "", 127999},
        {"D_bit", "7999.15", 2, 1, 0, kRangeDBitEn, 127999},
        {"D_bit", "8000.0", 1, 0, 0, kRangeDBitZh, 128000},
        {"D_bit", "10.5", 1, 1, 0, "", 165},
        {"D_bit", "10.05", 1, 1, 0, "", 165},
        {"D_bit", "10.16", 1, 1, 0, kRangeDBitEn, -1},
        {"D_bit", "10.005", 1, 1, 0, kRangeDBitEn, -1},
        {"D_bit", "10", 1, 1, 0, kRangeDBitEn, -1},
        {"D_bit", "1.2.3", 1, 1, 0, kRangeDBitEn, -1},
        {"D_bit", ".5", 1, 1, 0, kRangeDBitEn, -1},
        {"D_bit", "10.", 1, 1, 0, kRangeDBitEn, -1},
        {"D_bit", "-1.5", 1, 1, 0, kRangeDBitEn, -11},
        // Wrong group first: the mismatch wins over an empty text.
        {"D", "100", 1, 1, 0, kMismatchEn, kUnwritten},
        {"M", "100", 1, 0, 1, kMismatchZh, kUnwritten},
        {"X", "1", 1, 1, 2, kMismatchEn, kUnwritten},
        {"D", "1", 1, 1, 2, kMismatchEn, kUnwritten},
        {"D_bit", "1.1", 1, 1, 1, kMismatchEn, kUnwritten},
        {"D", "", 1, 1, 0, kMismatchEn, kUnwritten},
        {"Q", "12", 1, 1, 1, kNoRegEn, 12},
        {"Q", "12", 1, 0, 1, kNoRegZh, 12},
        {"Q", "12", 1, 1, 0, kMismatchEn, kUnwritten},
        {"x", "12", 1, 1, 1, kNoRegEn, 12},
        {"X", "", 1, 1, 0, kEmptyEn, kUnwritten},
        {"D", "", 1, 0, 1, kEmptyZh, kUnwritten},
        {"D", "1 2", 1, 1, 1, kSpaceEn, kUnwritten},
        {"D", " 5", 1, 0, 1, kSpaceZh, kUnwritten},
        {"D", "5 ", 1, 1, 1, kSpaceEn, kUnwritten},
        {"D_bit", "10. 5", 1, 1, 0, kSpaceEn, kUnwritten},
        // Only U+0020 is a space here; other white space reaches the
        // conversion, which skips it.
        {"D", "\t5", 1, 1, 1, "", 5},
        {"D", "+5", 1, 1, 1, "", 5},
        {"D", "\xef\xbc\x91\xef\xbc\x92", 1, 1, 1, kRangeM.en, -1},
        {"D", longDigits, 1, 1, 1, kRangeM.en, -1},
        // The range test does not wrap around.
        {"D", "7999", INT_MAX, 1, 1, kRangeM.en, 7999},
        {"D", "0", INT_MAX, 1, 1, kRangeM.en, 0},
        {"D_bit", "134217727.15", 1, 1, 0, kRangeDBitEn, INT_MAX},
        // No text for an unknown language, but the number is still written.
        {"X", "400", 1, 2, 0, "", 256},
        {"Q", "12", 1, 2, 1, "", 12},
        {"D", "100", 1, 2, 0, "", kUnwritten},
        {"D", "", 1, 2, 1, "", kUnwritten},
        {"D", "1 2", 1, -1, 1, "", kUnwritten},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " \"" + r.text.substr(0, 40) + "\" count " +
                     std::to_string(r.elemCount) + " lang " + std::to_string(r.language) +
                     " kind " + std::to_string(r.addrKind));
        // Set again for each row; otherwise a number stored by the previous row could pass for one
        // written by this call.
        int value = kUnwritten;
        EXPECT_EQ(U8(CheckAddrCorrect(Q(r.type), Q(r.text.c_str()), &value, r.elemCount,
                                      r.language, r.addrKind)),
                  r.message);
        EXPECT_EQ(value, r.value);
    }
}

// A null QString is treated like an empty one. A null number pointer means the caller does not
// want the number, and the range test still works without it, as D9000 shows.
TEST(HostInterface, CheckAddrCorrectToleratesNullTextAndPointer)
{
    int value = kUnwritten;
    EXPECT_EQ(U8(CheckAddrCorrect(Q("D"), QString(), &value, 1, 1, 1)), kEmptyEn);
    EXPECT_EQ(value, kUnwritten);
    EXPECT_EQ(U8(CheckAddrCorrect(Q("D"), Q("100"), nullptr, 1, 1, 1)), "");
    EXPECT_EQ(U8(CheckAddrCorrect(Q("D"), Q("9000"), nullptr, 1, 1, 1)), kRangeM.en);
}

// Each type's range message quotes the same limits as the register table
// that the range test and the copy runs use.
TEST(HostInterface, RangeMessagesQuoteTheTablesLimits)
{
    // Walks the live table, so a new type is covered without a new row here, and a limit changed
    // in the table but not in its message fails.
    for (const fx::RegisterType& t : fx::kRegisterTypes) {
        SCOPED_TRACE(t.name);
        // Passes the kind that fits the type; with the wrong one the call would stop at the
        // mismatch and never reach the range text.
        const int addrKind = (t.kind == fx::ElemKind::Bit || t.kind == fx::ElemKind::DBit) ? 0 : 1;
        int value = 0;
        // "-1" is refused for each type: below the range as a plain number, further below after
        // the 8000 or 200 offset, and malformed for D_bit because it has no point.
        const QString message = CheckAddrCorrect(Q(t.name), Q("-1"), &value, 1, 1, addrKind);
        // The limit closes the message for plain types. D_bit's text goes on with the bit numbers
        // after a comma, so the second form accepts the limit there.
        EXPECT_TRUE(message.endsWith(Q(t.limitText)) || message.contains(Q(t.limitText) + Q(",")))
            << U8(message);
        // The octal format mark must appear exactly for the types the table gives base 8, and for
        // no others.
        EXPECT_EQ(message.contains(Q("ooo")), t.numberBase == 8) << U8(message);
    }
}

// Copy i, counted from 1, lies at start + i * step, so the source itself is not in the lists. For
// D_bit 1614 with step 1 the first copy is 1615, shown as "100.15", and the next 1616, shown as
// "101.00" with two bit digits.
TEST(HostInterface, AddrMutilCopyLaysOutCopiesInTheTypesNotation)
{
    using Texts = std::vector<std::string>;
    using Nums = std::vector<int>;
    struct Row {
        const char* type;
        // Numbered as the address is displayed: SD starts at 8000 and 32CV at 200 here. This
        // differs from CheckAddrCorrect, which yields element numbers counted from 0.
        int start;
        int count;
        int step;
        int language;
        Texts texts;
        // An address over the limit gets the first number past the range, while its text shows the
        // last valid address: X 254 plus 2 gives 256 beside "377". Any such entry also makes the
        // result the question whether to go on.
        Nums nums;
        const char* result;
    };
    const Row rows[] = {
        {"X", 8, 3, 1, 1, {"11", "12", "13"}, {9, 10, 11}, ""},
        {"X", 254, 3, 1, 1, {"377", "377", "377"}, {255, 256, 256}, kQuestionEn},
        {"Y", 63, 2, 8, 1, {"107", "117"}, {71, 79}, ""},
        {"D", 7998, 2, 1, 1, {"7999", "7999"}, {7999, 8000}, kQuestionEn},
        {"M", 0, 2, 4000, 0, {"4000", "7999"}, {4000, 8000}, kQuestionZh},
        {"SD", 8000, 2, 10, 1, {"8010", "8020"}, {8010, 8020}, ""},
        {"SM", 8253, 4, 1, 1, {"8254", "8255", "8255", "8255"}, {8254, 8255, 8256, 8256},
         kQuestionEn},
        {"S", 998, 2, 1, 1, {"999", "999"}, {999, 1000}, kQuestionEn},
        {"T", 254, 2, 1, 1, {"255", "255"}, {255, 256}, kQuestionEn},
        {"C", 0, 1, 255, 1, {"255"}, {255}, ""},
        {"TV", 255, 1, 1, 1, {"255"}, {256}, kQuestionEn},
        {"CV", 198, 2, 1, 1, {"199", "199"}, {199, 200}, kQuestionEn},
        {"32CV", 250, 10, 1, 1,
         {"251", "252", "253", "254", "255", "255", "255", "255", "255", "255"},
         {251, 252, 253, 254, 255, 256, 256, 256, 256, 256}, kQuestionEn},
        {"D_bit", 1614, 3, 1, 1, {"100.15", "101.00", "101.01"}, {1615, 1616, 1617}, ""},
        {"D_bit", 127998, 3, 1, 1, {"7999.15", "7999.15", "7999.15"}, {127999, 128000, 128000},
         kQuestionEn},
        {"D_bit", 0, 2, 16, 1, {"1.00", "2.00"}, {16, 32}, ""},
        {"D_bit", 40, 1, 9, 1, {"3.01"}, {49}, ""},
        // Step 0 repeats the source address.
        {"M", 5, 3, 0, 1, {"5", "5", "5"}, {5, 5, 5}, ""},
        {"M", 9000, 2, 0, 1, {"7999", "7999"}, {8000, 8000}, kQuestionEn},
        // Nothing to generate.
        {"D", 100, 0, 1, 1, {}, {}, ""},
        {"D", 100, -5, 1, 1, {}, {}, ""},
        {"D", 100, INT_MIN, 1, 1, {}, {}, ""},
        {"Q", 100, 3, 1, 1, {}, {}, ""},
        {"d", 100, 3, 1, 1, {}, {}, ""},
        {"", 100, 3, 1, 1, {}, {}, ""},
        // Below 0 counts as over the limit: no wrapped-around unsigned text.
        {"D", -3, 3, 1, 1, {"7999", "7999", "0"}, {8000, 8000, 0}, kQuestionEn},
        {"D", 10, 3, -4, 1, {"6", "2", "7999"}, {6, 2, 8000}, kQuestionEn},
        {"X", 0, 1, -1, 0, {"377"}, {256}, kQuestionZh},
        {"D_bit", 20, 2, -16, 1, {"0.04", "7999.15"}, {4, 128000}, kQuestionEn},
        {"32CV", INT_MIN, 1, 1, 1, {"255"}, {256}, kQuestionEn},
        // Numbers past int neither wrap into the range nor below 0.
        {"D", 10, 2, INT_MAX, 1, {"7999", "7999"}, {8000, 8000}, kQuestionEn},
        {"D", 10, 2, INT_MIN, 1, {"7999", "7999"}, {8000, 8000}, kQuestionEn},
        {"D", INT_MAX, 1, INT_MAX, 1, {"7999"}, {8000}, kQuestionEn},
        // An unknown language asks nothing; the lists are complete anyway.
        {"D", 7999, 1, 1, 2, {"7999"}, {8000}, ""},
        {"D", 7999, 1, 1, -1, {"7999"}, {8000}, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " start " + std::to_string(r.start) + " count " +
                     std::to_string(r.count) + " step " + std::to_string(r.step) + " lang " +
                     std::to_string(r.language));
        // The lists arrive filled with leftovers, which must be gone afterwards even when nothing
        // is generated, for instance for count 0 or an unknown type.
        QStringList texts{Q("stale")};
        QVector<int> nums{-7, -7};
        EXPECT_EQ(U8(AddrMutilCopy(Q(r.type), r.start, r.count, r.step, texts, nums, r.language)),
                  r.result);
        EXPECT_EQ(U8List(texts), r.texts);
        EXPECT_EQ(IntList(nums), r.nums);
    }
}

// Runs a copy far past the end of D_bit. Entries over the limit are still generated, so both lists
// keep the full requested length and stay in step with each other.
TEST(HostInterface, AddrMutilCopyFillsLongRuns)
{
    QStringList texts;
    QVector<int> nums;
    const int count = 200000;
    EXPECT_EQ(U8(AddrMutilCopy(Q("D_bit"), 0, count, 1, texts, nums, 1)), kQuestionEn);
    ASSERT_EQ(texts.size(), count);
    ASSERT_EQ(nums.size(), count);
    // Entry i holds bit number i + 1, so index 127998 is 127999, the last valid bit: 7999 * 16 +
    // 15.
    EXPECT_EQ(U8(texts[127998]), "7999.15");
    EXPECT_EQ(nums[127998], 127999);
    // The text is the same as one entry earlier; only the number 128000 tells that this copy is
    // over the limit.
    EXPECT_EQ(U8(texts[127999]), "7999.15");
    EXPECT_EQ(nums[127999], 128000);
    EXPECT_EQ(U8(texts.last()), "7999.15");
    EXPECT_EQ(nums.last(), 128000);
    // The first 127999 entries are in range, which leaves 200000 - 127999 = 72001 at the limit
    // value.
    EXPECT_EQ(nums.count(128000), count - 127999);
}

// The generators append to what the lists hold and report 2 once any entry
// went over the limit.
TEST(HostInterface, RunGeneratorsAppendAndReportOverLimit)
{
    using Gen = int (*)(QStringList&, QVector<int>&, int, int, int, int, QString);
    // Both generators have the same signature, so one table drives them. runLength includes the
    // source address: start 5, run 3, step 2 yields only 7 and 9, and a run of 1 or less yields
    // nothing.
    struct Row {
        const char* name;
        Gen gen;
        int start;
        int runLength;
        int step;
        // The first number not allowed. An entry at or above it, or below 0, is stored as this
        // number with limitText as its text: 95 + 3 * 2 = 101 becomes 100 with "99".
        int limit;
        const char* limitText;
        // 1 when all generated entries were in range, which includes an empty run, and 2 as soon
        // as one was not.
        int status;
        std::vector<std::string> texts;  // after the "old" entry
        std::vector<int> nums;
    };
    const Row rows[] = {
        {"dec", fx::Dec_MultiCopy, 5, 3, 2, 100, "99", 1, {"7", "9"}, {7, 9}},
        {"dec", fx::Dec_MultiCopy, 5, 1, 2, 100, "99", 1, {}, {}},
        {"dec", fx::Dec_MultiCopy, 5, 0, 2, 100, "99", 1, {}, {}},
        {"dec", fx::Dec_MultiCopy, 5, INT_MIN, 2, 100, "99", 1, {}, {}},
        {"dec", fx::Dec_MultiCopy, 95, 4, 2, 100, "99", 2, {"97", "99", "99"}, {97, 99, 100}},
        {"dec", fx::Dec_MultiCopy, 3, 3, -2, 100, "99", 2, {"1", "99"}, {1, 100}},
        {"dec", fx::Dec_MultiCopy, 0, 2, 1, 0, "none", 2, {"none"}, {0}},
        {"word.bit", fx::ddd_dd_MultiCopy, 1614, 4, 1, 128000, "7999.15", 1,
         {"100.15", "101.00", "101.01"}, {1615, 1616, 1617}},
        {"word.bit", fx::ddd_dd_MultiCopy, 9, 2, 1, 128000, "7999.15", 1, {"0.10"}, {10}},
        {"word.bit", fx::ddd_dd_MultiCopy, 127999, 2, 1, 128000, "7999.15", 2, {"7999.15"},
         {128000}},
        {"word.bit", fx::ddd_dd_MultiCopy, 0, 2, -1, 128000, "7999.15", 2, {"7999.15"},
         {128000}},
        {"word.bit", fx::ddd_dd_MultiCopy, 0, 1, 1, 128000, "7999.15", 1, {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " start " + std::to_string(r.start) + " run " +
                     std::to_string(r.runLength) + " step " + std::to_string(r.step));
        // Unlike AddrMutilCopy, the generators leave existing entries in place, so a caller that
        // wants fresh lists has to clear them first.
        QStringList texts{Q("old")};
        QVector<int> nums{-7};
        EXPECT_EQ(r.gen(texts, nums, r.start, r.runLength, r.step, r.limit, Q(r.limitText)),
                  r.status);
        // The expected lists start with the old entry, which proves both that it survived and that
        // the new ones follow it.
        std::vector<std::string> wantTexts{"old"};
        wantTexts.insert(wantTexts.end(), r.texts.begin(), r.texts.end());
        std::vector<int> wantNums{-7};
        wantNums.insert(wantNums.end(), r.nums.begin(), r.nums.end());
        EXPECT_EQ(U8List(texts), wantTexts);
        EXPECT_EQ(IntList(nums), wantNums);
    }
}

// No shared state: concurrent callers get the same answers as a lone one.
TEST(HostInterface, AddressServicesRunConcurrently)
{
    // Each thread works on its own locals and reports through its own bool, so the test adds no
    // sharing that would need a lock. Octal, word.bit and both languages are mixed, so a static
    // buffer inside the services would be likely to show up as a wrong answer.
    auto work = [](bool* good) {
        for (int i = 0; i < 500; ++i) {
            // Used by two calls: the comparison with 165 has to come before the X call, which
            // overwrites it with -1. The left-to-right evaluation of && guarantees that order.
            int value = 0;
            QStringList texts;
            QVector<int> nums;
            const bool ok = CheckAddrCorrect(Q("D_bit"), Q("10.5"), &value, 1, 1, 0).isEmpty() &&
                            value == 165 &&
                            U8(CheckAddrCorrect(Q("X"), Q("8"), &value, 1, 0, 0)) == kRangeX.zh &&
                            U8(AddrMutilCopy(Q("X"), 254, 3, 1, texts, nums, 0)) == kQuestionZh &&
                            texts.size() == 3 && U8(texts[0]) == "377";
            if (!ok) {
                *good = false;
                // One wrong answer ends the thread, so a later good round cannot cover it up.
                return;
            }
        }
        *good = true;
    };
    // Starts as false, so a flag turns true only when a thread has finished all its rounds.
    bool good[4] = {false, false, false, false};
    std::vector<std::thread> threads;
    // Iterates by reference because the thread keeps the address; a copy would be gone after the
    // loop step.
    for (bool& g : good)
        threads.emplace_back(work, &g);
    // All threads are joined before the flags are read. This makes their writes visible here, and
    // destroying a std::thread that is still joinable would end the program.
    for (std::thread& t : threads)
        t.join();
    for (bool g : good)
        EXPECT_TRUE(g);
}

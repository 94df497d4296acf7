// fxhost's variables and values: formats shown and parsed, address hints,
// register pairs and variables files, against the driver library's own
// address check.
#include "AddressHints.h"
#include "Formats.h"
#include "Printable.h"
#include "Variables.h"
#include "VariablesFile.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "TestDriver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fxhost {
namespace {

// ASSERT_ macros need a function returning void, so a text that does not parse is recorded with a
// non-fatal expectation and the caller goes on with whatever v holds.
Variable Parsed(const std::string& text)
{
    Variable v;
    std::string error;
    EXPECT_TRUE(ParseVariable(Api(), text, 0, &v, &error)) << text << ": " << error;
    return v;
}

// The host value format of a pattern: low byte first, as wide as v's values.
QByteArray Bytes(const Variable& v, uint32_t pattern)
{
    QByteArray b;
    // Shifting by k bytes and masking picks byte k: 0xFFFE7960 for D0/32 becomes 60 79 FE FF. The
    // pattern has 32 bits, so four bytes is the widest element this can serve.
    for (int k = 0; k < v.BytesPerElement(); ++k)
        b.append(static_cast<char>((pattern >> (8 * k)) & 0xFF));
    return b;
}

// The json text is compared with the serialised value, so a value that must be a JSON string
// carries its quotes here and a number does not.
struct ShownCase {
    const char* var;
    uint32_t pattern;  // the bits in the controller
    const char* text;  // as the table, plain lines and the echo show it
    const char* json;
};

// The same bits read differently by format: 0x8000 is -32768 in D0 but 32768 in D0/u, and
// 0xFFFE7960 is 2^32 - 100000, so -100000 as a signed pair. BCD bits with a digit above 9 show as
// ? and hexadecimal. Those, hexadecimal values, nan and the infinities are strings in JSON, which
// has no number for them.
const ShownCase kShown[] = {
    {"D0", 0x0001, "1", "1"},
    {"D0", 0xFFFF, "-1", "-1"},
    {"D0", 0x8000, "-32768", "-32768"},
    {"D0/s", 0x7FFF, "32767", "32767"},
    {"D0/u", 0xFFFF, "65535", "65535"},
    {"D0/u", 0x8000, "32768", "32768"},
    {"D0/h", 0x001F, "0x001F", "\"0x001F\""},
    {"D0/h", 0x8000, "0x8000", "\"0x8000\""},
    {"D0/b", 0x9999, "9999", "9999"},
    {"D0/b", 0x0012, "12", "12"},
    {"D0/b", 0x12AF, "?0x12AF", "\"?0x12AF\""},
    {"D0/b", 0xA000, "?0xA000", "\"?0xA000\""},
    {"D0/32", 0xFFFE7960, "-100000", "-100000"},
    {"D0/32", 0x80000000, "-2147483648", "-2147483648"},
    {"D0/f", 0x3FC00000, "1.5", "1.5"},
    {"D0/f", 0x3DCCCCCD, "0.1", "0.1"},
    {"D0/f", 0xC2F6E979, "-123.456", "-123.456"},
    {"D0/f", 0x7FC00000, "nan", "\"nan\""},
    {"D0/f", 0x7F800000, "inf", "\"inf\""},
    {"D0/f", 0xFF800000, "-inf", "\"-inf\""},
    {"SD8000/32", 0x00010000, "65536", "65536"},
    {"TV5", 0xFFFE, "-2", "-2"},
    {"CV5/u", 0xFFFE, "65534", "65534"},
    {"32CV200", 0xFFFE7960, "-100000", "-100000"},
    {"32CV200/u", 0xFFFFFFFF, "4294967295", "4294967295"},
    {"32CV200/h", 0x0000ABCD, "0x0000ABCD", "\"0x0000ABCD\""},
    {"32CV200/b", 0x99999999, "99999999", "99999999"},
    {"M0", 1, "1", "1"},
    {"D_bit100.3", 0, "0", "0"},
};

// A value as a JSON record writes it.
std::string JsonText(const QJsonValue& value)
{
    // The value is wrapped in a one-element array because a QJsonDocument is built from an array
    // or an object. Cutting the brackets off [-1] leaves -1.
    const std::string a = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
    return a.substr(1, a.size() - 2);
}

// From the driver's bytes to what every output shows: one value a pair, the
// same text and JSON wherever it appears.
TEST(Formats, ValuesShownFromTheDriversBytes)
{
    for (const ShownCase& c : kShown) {
        const Variable v = Parsed(c.var);
        const std::vector<int64_t> vals = DecodeValues(v, Bytes(v, c.pattern));
        // Fatal, because the lines below index vals[0].
        ASSERT_EQ(vals.size(), 1u) << c.var;
        EXPECT_EQ(ValueText(v, vals[0]), c.text) << c.var << " " << std::hex << c.pattern;
        EXPECT_EQ(JsonText(ValueJson(v, vals[0])), c.json) << c.var << " " << std::hex << c.pattern;
        // Holds for the odd rows too: a value shown as ?0x12AF or nan must still carry its bits,
        // or encoding it would change the register.
        EXPECT_EQ(EncodeValue(v, vals[0]), Bytes(v, c.pattern)) << c.var << ": the value does not encode back";
    }
}

struct ParseCase {
    const char* var;
    const char* input;
    bool ok;
    uint32_t pattern;   // when ok
    const char* error;  // a part of the message when not
};

const ParseCase kParsed[] = {
    {"D0", "-32768", true, 0x8000, ""},
    {"D0", "65535", true, 0xFFFF, ""},
    {"D0", "65536", false, 0, "a 16-bit register takes -32768..65535"},
    {"D0", "-32769", false, 0, "-32768..65535"},
    {"D0", "70000", false, 0, "70000 is out of range"},
    {"D0", "0x8000", true, 0x8000, ""},
    {"D0", "H8000", true, 0x8000, ""},
    {"D0", "K100", true, 100, ""},
    {"D0", "K-2", true, 0xFFFE, ""},
    {"D0", "H10000", false, 0, "does not fit 16 bits (H0..HFFFF)"},
    {"D0", "1.5", false, 0, "\"1.5\" is not an integer: D0 is a signed 16-bit word; for a float use D0/f (D0..D1)"},
    {"D7999/u", "-2e3", false, 0, "\"-2e3\" is not an integer: D7999/u is an unsigned 16-bit word"},
    {"D0/32", "0.5", false, 0, "D0/32 is a signed 32-bit pair; for a float use D0/f (D0..D1)"},
    {"32CV200", "1.5", false, 0, "32CV200 is a 32-bit counter, which holds integers only"},
    {"D0", "", false, 0, "\"\" is not a number"},
    {"D0", "-0x1", false, 0, "is not a number"},
    {"D0/s", "32767", true, 0x7FFF, ""},
    {"D0/s", "32768", false, 0, "a signed 16-bit value takes -32768..32767"},
    {"D0/u", "65535", true, 0xFFFF, ""},
    {"D0/u", "-1", false, 0, "an unsigned 16-bit value takes 0..65535"},
    {"D0/h", "1F", true, 0x1F, ""},
    {"D0/h", "0x1f", true, 0x1F, ""},
    {"D0/h", "H1F", true, 0x1F, ""},
    {"D0/h", "K31", true, 0x1F, ""},
    {"D0/h", "1G", false, 0, "\"1G\" is not a hexadecimal number"},
    {"D0/h", "FFFF", true, 0xFFFF, ""},
    {"D0/b", "9999", true, 0x9999, ""},
    {"D0/b", "0", true, 0, ""},
    {"D0/b", "10000", false, 0, "a BCD value of 4 digits takes 0..9999"},
    {"D0/b", "1A", false, 0, "not a BCD number"},
    {"D0/b", "-1", false, 0, "0..9999"},
    {"D0/b", "H1234", true, 0x1234, ""},
    {"D0/b", "H12AF", false, 0, "H12AF is not valid BCD"},
    {"D0/b", "H1A", false, 0, "H1A is not valid BCD"},
    {"D0/32", "-100000", true, 0xFFFE7960, ""},
    {"D0/32", "2147483647", true, 0x7FFFFFFF, ""},
    {"D0/32", "2147483648", false, 0, "a signed 32-bit value takes -2147483648..2147483647"},
    {"D0/32", "H80000000", true, 0x80000000, ""},
    {"D0/f", "1.5", true, 0x3FC00000, ""},
    {"D0/f", "-0.1", true, 0xBDCCCCCD, ""},
    {"D0/f", "K2", true, 0x40000000, ""},
    {"D0/f", "H3FC00000", true, 0x3FC00000, ""},
    {"D0/f", "inf", true, 0x7F800000, ""},
    {"D0/f", "1e39", false, 0, "out of range for a 32-bit float"},
    {"D0/f", "1.5x", false, 0, "\"1.5x\" is not a number"},
    {"32CV200", "4294967295", true, 0xFFFFFFFF, ""},
    {"32CV200", "-2147483648", true, 0x80000000, ""},
    {"32CV200", "4294967296", false, 0, "a 32-bit counter takes -2147483648..4294967295"},
    {"32CV200/s", "2147483648", false, 0, "-2147483648..2147483647"},
    {"32CV200/b", "99999999", true, 0x99999999, ""},
    {"32CV200/b", "100000000", false, 0, "a BCD value of 8 digits takes 0..99999999"},
    {"M0", "1", true, 1, ""},
    {"M0", "2", false, 0, "a bit takes 0 or 1"},
    {"M0", "H1", false, 0, "is not a number"},
    {"M0", "ON", true, 1, ""},
    {"M0", "off", true, 0, ""},
    {"D_bit100.3", "True", true, 1, ""},
    {"Y0", "FALSE", true, 0, ""},
    {"M0", "ONE", false, 0, "a bit takes 0 or 1, ON or OFF, TRUE or FALSE"},
};

// Writes read a value text by the variable's format, and what they are
// echoed as parses back to the same bits.
TEST(Formats, ValueTextsParsedByTheFormat)
{
    for (const ParseCase& c : kParsed) {
        const Variable v = Parsed(c.var);
        int64_t value = 0;
        std::string error;
        const bool ok = ParseValue(v, c.input, &value, &error);
        ASSERT_EQ(ok, c.ok) << c.var << " " << c.input << ": " << error;
        // A refused text leaves no value to compare, so only its message is checked and the round
        // trip below is skipped.
        if (!ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.var << " " << c.input << ": " << error;
            continue;
        }
        EXPECT_EQ(v.PatternOf(value), c.pattern) << c.var << " " << c.input;
        int64_t again = 0;
        // The echo may differ from the input: 65535 written to D0 is shown as -1. Both give
        // 0xFFFF, which is why patterns are compared and not texts.
        ASSERT_TRUE(ParseValue(v, ValueText(v, value), &again, &error)) << c.var << " " << ValueText(v, value);
        EXPECT_EQ(v.PatternOf(again), c.pattern) << c.var << ": " << ValueText(v, value) << " reads back otherwise";
    }
}

// A NaN read from the controller keeps its payload in the echo's bytes but
// shows as nan.
TEST(Formats, AnyNanShowsAsNan)
{
    const Variable v = Parsed("D0/f");
    // A quiet NaN, the smallest signalling one and a negative one with its whole payload set: the
    // exponent bits are all ones and the fraction is not zero in each.
    for (uint32_t nan : {0x7FC00000u, 0x7F800001u, 0xFFFFFFFFu})
        EXPECT_EQ(ValueText(v, DecodeValues(v, Bytes(v, nan))[0]), "nan") << std::hex << nan;
}

// A pair is one value of two registers: read in one block, named by its
// first register, written as one entry.
TEST(Variables, PairsTakeTwoRegistersAValue)
{
    const Variable v = Parsed("D100:4/32");
    EXPECT_EQ(v.count, 4);
    EXPECT_EQ(v.RegCount(), 8);
    EXPECT_EQ(v.ElementName(0), "D100");
    EXPECT_EQ(v.ElementName(3), "D106");
    EXPECT_EQ(v.Label(), "D100:4/32");
    const UnitRange r = UnitsOf(v);
    EXPECT_EQ(r.lo, 100);
    EXPECT_EQ(r.hi, 108);
    EXPECT_EQ(OnceReadPieces(v, 3), 3);  // 8 words in pieces of 3

    // Low word first, as the controller keeps a 32-bit value.
    WriteRequest w;
    std::string error;
    ASSERT_TRUE(ParseWrite(Api(), "D100/32=-100000", &w, &error)) << error;
    EXPECT_EQ(w.bytes, QByteArray("\x60\x79\xFE\xFF", 4));
    EXPECT_EQ(w.var.RegCount(), 2);
    EXPECT_EQ(w.Describe(), "D100..D101 = -100000");
    ASSERT_TRUE(ParseWrite(Api(), "D200:2/f", "1.5,-2", &w, &error)) << error;
    EXPECT_EQ(w.bytes, QByteArray("\x00\x00\xC0\x3F\x00\x00\x00\xC0", 8));
    EXPECT_EQ(w.Describe(), "D200..D203 = 1.5,-2");
    ASSERT_TRUE(ParseWrite(Api(), "D5=65535", &w, &error)) << error;
    EXPECT_EQ(w.Describe(), "D5 = -1");
}

struct RefusedCase {
    const char* text;
    const char* message;  // a part of the one-line message
};

// The driver's own text stays, a hint follows it where fxhost can tell what
// was meant; a format a type does not take is refused in one line.
const RefusedCase kRefused[] = {
    {"D8000", "D8000: Address Format:dddd, range:0~7999; use SD8000 (the special data registers SD8000..SD8255)"},
    {"D8255:2", "; use SD8255 "},
    {"M8000", "range:0~7999; use SM8000 (the special relays SM8000..SM8255)"},
    {"M8255", "use SM8255"},
    {"CV200", "range:0~199; use 32CV200 (the 32-bit counters 32CV200..32CV255)"},
    {"CV255", "use 32CV255"},
    {"X8", "Address Format:ooo, range:0~377; X and Y addresses are octal: X7 is followed by X10"},
    {"Y19", "Y7 is followed by Y10"},
    {"d100", "unknown register type \"d\" (Didn't have this register!); write D100 (type names are case-sensitive)"},
    {"sd8000", "write SD8000"},
    {"d_bit1.2", "write D_bit1.2"},
    {"Q5", "Q5: unknown register type \"Q\" (Didn't have this register!); the register types are X Y M SM S T C D "
           "SD TV CV 32CV D_bit"},
    {"D7999/32", "range:0~7999; a /32 value takes two registers"},
    {"D7998:2/f", "a /f value takes two registers"},
    {"M0/h", "M0/h: a bit takes no format (/s /u /h /b /32 /f are for words)"},
    {"D_bit1.2/u", "a bit takes no format"},
    {"TV5/32", "TV5/32: /32 is a pair of data registers: D and SD only"},
    {"CV5/f", "/f is a pair of data registers"},
    {"32CV200/32", "(32CV counters are 32-bit already: /s /u /h /b)"},
    {"D100/x", "D100/x: \"/x\" is not a format (/s /u /h /b /32 /f)"},
    {"D100/", "a format follows '/'"},
    {"D100/32:2", "D100/32:2: the count comes before the format: D100:2/32"},
};

TEST(Variables, RefusedWithTheDriversTextAndAHint)
{
    for (const RefusedCase& c : kRefused) {
        Variable v;
        std::string error;
        ASSERT_FALSE(ParseVariable(Api(), c.text, 0, &v, &error)) << c.text;
        // A substring match lets a row name just the part it is about, such as the hint after the
        // semicolon.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.text << ": " << error;
    }
    // The numbers of a type's own range get no hint of another type.
    Variable v;
    std::string error;
    ASSERT_FALSE(ParseVariable(Api(), "D9000", 0, &v, &error));
    // Compared whole, to show that nothing follows the driver's text: 9000 lies outside
    // 8000..8255, so SD is no candidate.
    EXPECT_EQ(error, "D9000: Address Format:dddd, range:0~7999");
    EXPECT_EQ(AddressHint("D100"), "");
    EXPECT_EQ(AddressHint("X7"), "");
}

// Gives each test its own directory, so file names can repeat between tests and the expected
// messages can be built from the paths that Write returns.
class VariablesFile : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = dir_ + "/" + name;
        // Binary mode and a std::string keep NUL bytes and line ends as given. The stream is a
        // temporary, so the file is closed and complete when the statement ends.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so it needs a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/fxhost_values_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(VariablesFile, TagsCommentsAndAByteOrderMark)
{
    // The literal is split after the byte order mark because \xBF would otherwise take the D and
    // the 0 after it as more hexadecimal digits. A second word that is an address makes a second
    // variable, and another word is the tag of the first.
    const std::string a = Write("a.txt",
                                "\xEF\xBB\xBF" "D0 line_speed_sp  # set point\n"
                                "D100:4 M0:16\n"
                                "\n"
                                "D5 M5           # two variables\n"
                                "D200/f _temp2\n"
                                "D6 D_bit1.2 # two variables\n");
    std::vector<VariableRow> rows;
    std::string error;
    // Texts given directly come before the rows of the files, so X0:8 is first in the names below.
    ASSERT_TRUE(ReadVariableRows({"X0:8"}, {a}, &rows, &error)) << error;
    std::vector<Variable> vars;
    ASSERT_TRUE(ParseVariableRows(Api(), rows, &vars, &error)) << error;
    std::vector<std::string> names;
    for (const Variable& v : vars)
        names.push_back(v.Name());
    // Name() gives the tag where there is one and the label otherwise; Label() keeps the address
    // in both cases.
    EXPECT_EQ(names, (std::vector<std::string>{"X0:8", "line_speed_sp", "D100:4", "M0:16", "D5", "M5", "_temp2",
                                               "D6", "D_bit1.2"}));
    EXPECT_EQ(vars[1].Label(), "D0");
    EXPECT_EQ(vars[6].Label(), "D200/f");
}

// Every bad line is reported, in order, each as FILE:LINE, from the read and
// from the driver's check alike.
TEST_F(VariablesFile, EveryBadLineReported)
{
    // D12x is reported as a bad address and 2speed as a bad tag: a second word that begins like a
    // register goes to the driver's check.
    const std::string a = Write("a.txt",
                                "D0 speed\n"
                                "D8000\n"
                                "D1 2speed\n"
                                "D2 speed   # again\n"
                                "D3 D12x\n");
    const std::string b = Write("b.txt", "M0 speed\nQ5 ok_tag\n");
    std::vector<VariableRow> rows;
    std::string error;
    // Reading succeeds although lines are bad. They are reported by the parse step, which is how
    // one message can list them all in order.
    ASSERT_TRUE(ReadVariableRows({"d1"}, {a, b}, &rows, &error)) << error;
    std::vector<Variable> vars;
    ASSERT_FALSE(ParseVariableRows(Api(), rows, &vars, &error));
    // Lines are joined by newlines with none at the end. A text given directly has no FILE:LINE
    // prefix, and a repeated tag points back to its first use, even from another file.
    const std::string want =
        "d1: unknown register type \"d\" (Didn't have this register!); write D1 (type names are case-sensitive)\n" +
        a + ":2: D8000: Address Format:dddd, range:0~7999; use SD8000 (the special data registers SD8000..SD8255)\n" +
        a + ":3: \"2speed\" is not a tag: letters, digits and _, not starting with a digit\n" +
        a + ":4: the tag speed is given already, at " + a + ":1\n" +
        a + ":5: D12x: Address Format:dddd, range:0~7999\n" +
        b + ":1: the tag speed is given already, at " + a + ":1\n" +
        b + ":2: Q5: unknown register type \"Q\" (Didn't have this register!); the register types are X Y M SM S T "
            "C D SD TV CV 32CV D_bit";
    EXPECT_EQ(error, want);
}

TEST_F(VariablesFile, UnreadableFileGivesTheReason)
{
    struct Case {
        std::string path;
        const char* reason;
    };
    const std::string file = Write("plain.txt", "D0\n");
    // A path below a plain file and the directory itself fail for different reasons than a missing
    // file. The NUL case passes its length, 6, since the constructor would stop at the NUL
    // otherwise.
    const Case cases[] = {
        {dir_ + "/missing.txt", "cannot read the variables file: No such file or directory"},
        {file + "/x", "cannot read the variables file: Not a directory"},
        {dir_, "is a directory, not a variables file"},
        {Write("nul.txt", std::string("D0\nM\0\n", 6)), "line 2 holds a NUL byte"},
    };
    for (const Case& c : cases) {
        std::vector<VariableRow> rows;
        std::string error;
        EXPECT_FALSE(ReadVariableRows({}, {c.path}, &rows, &error)) << c.path;
        // Position 0 means that the message begins with the path, so the user sees which file
        // failed.
        EXPECT_EQ(error.find(c.path + ": "), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(Tags, WhatATagIs)
{
    // Only the spelling is judged: Q5 is a tag, although as an address it names an unknown
    // register type.
    for (const char* ok : {"a", "_", "line_speed_sp", "Speed2", "Q5", "_1"})
        EXPECT_TRUE(IsTag(ok)) << ok;
    // The last text ends in a two-byte UTF-8 letter: only ASCII letters count.
    for (const char* bad : {"", "2speed", "line-speed", "a.b", "t\xC3\xBC"})
        EXPECT_FALSE(IsTag(bad)) << bad;
}

// The run's tagged variables, as the files give them.
std::vector<Variable> TaggedVars()
{
    std::vector<Variable> vars;
    for (const auto& [text, tag] : {std::pair<const char*, const char*>{"D200/f", "temp_c"}, {"D0", "line_speed_sp"},
                                    {"M0:4", "pumps"}}) {
        vars.push_back(Parsed(text));
        vars.back().tag = tag;
    }
    return vars;
}

const std::string kTypes = "the register types are X Y M SM S T C D SD TV CV 32CV D_bit";

struct HintCase {
    const char* text;
    bool tagged;          // parsed where a tag may stand (set, get, --write)
    std::string message;  // the whole one-line message
};

// A hint is given only where the driver takes what it proposes; every other
// refusal keeps the driver's text alone.
const HintCase kHints[] = {
    {"D100.3", false, "D100.3: Address Format:dddd, range:0~7999; use D_bit100.3"},
    {"D100..D110", false, "D100..D110: Address Format:dddd, range:0~7999; use D100:11"},
    {"D100-D110", false, "D100-D110: Address Format:dddd, range:0~7999; use D100:11"},
    {"D100..110/h", false, "D100..110/h: Address Format:dddd, range:0~7999; use D100:11/h"},
    {"X0..X17", false, "X0..X17: Address Format:ooo, range:0~377; use X0:16"},
    {"M7999:2", false, "M7999:2: Address Format:dddd, range:0~7999; M7999:2 runs past M7999, the last M"},
    {"D100:10000", false,
     "D100:10000: Address Format:dddd, range:0~7999; D100:10000 runs past D7999, the last D (from D100 at most "
     "D100:7900)"},
    {"D7000:600/32", false,
     "D7000:600/32: Address Format:dddd, range:0~7999; a /32 value takes two registers; D7000:600/32 runs past "
     "D7999, the last D (from D7000 at most D7000:500/32)"},
    {"32CV199", false, "32CV199: Address Format:ddd, range:200~255; use CV199 (the 16-bit counters CV0..CV199)"},
    {"SD100", false, "SD100: Address Format:dddd, range:8000~8255; use D100 (the data registers D0..D7999)"},
    {"32cv200", false,
     "32cv200: unknown register type \"32cv\" (Didn't have this register!); write 32CV200 (type names are "
     "case-sensitive)"},
    {"speed100", false, "speed100: unknown register type \"speed\" (Didn't have this register!); " + kTypes},
    {"yes", false, "yes: unknown register type \"yes\" (The register address can not be null!); " + kTypes},
    {"D100..D99", false, "D100..D99: Address Format:dddd, range:0~7999"},
    {"D100.3/h", false, "D100.3/h: Address Format:dddd, range:0~7999"},
    {"D9000", false, "D9000: Address Format:dddd, range:0~7999"},
    {"D100 ", false, "\"D100 \": a variable holds no spaces; write D100"},
    {" D100", false, "\" D100\": a variable holds no spaces; write D100"},
    {"D1 00", false, "\"D1 00\": a variable holds no spaces"},
    {"temp", true,
     "temp: neither a tag nor a variable: unknown register type \"temp\" (The register address can not be null!); "
     "the nearest tag is temp_c"},
    {"Line_Speed_SP", true,
     "Line_Speed_SP: neither a tag nor a variable: unknown register type \"Line_Speed_SP\" (The register address "
     "can not be null!); the nearest tag is line_speed_sp"},
    {"flow", true,
     "flow: neither a tag nor a variable: unknown register type \"flow\" (The register address can not be null!); " +
         kTypes},
};

TEST(Variables, HintsOnlyWhereTheGuessIsTaken)
{
    const std::vector<Variable> tags = TaggedVars();
    for (const HintCase& c : kHints) {
        Variable v;
        std::string error;
        ASSERT_FALSE(ParseVariable(Api(), c.text, 0, &v, &error, c.tagged ? &tags : nullptr)) << c.text;
        EXPECT_EQ(error, c.message) << c.text;
    }
}

struct WriteCase {
    const char* text;
    std::string result;  // Describe() of the write, or the whole message of its refusal
};

// A write takes as many values as its variable holds, and says which
// registers it writes.
const WriteCase kWrites[] = {
    {"D20/f=1,5",
     "D20/f=1,5: D20/f holds 1 value, 2 given (1,5); for two values write D20:2/f=1,5; the decimal point is '.'"},
    {"D0=1,5", "D0=1,5: D0 holds 1 value, 2 given (1,5); for two values write D0:2=1,5; the decimal point is '.'"},
    {"D12=1,2,3", "D12=1,2,3: D12 holds 1 value, 3 given (1,2,3); for 3 values write D12:3=1,2,3"},
    {"D12:2=1,2,3", "D12:2=1,2,3: D12:2 holds 2 values, 3 given (1,2,3); for 3 values write D12:3=1,2,3"},
    {"D12:3=1,2", "D12:3=1,2: D12:3 holds 3 values, 2 given: a write gives every one"},
    {"temp_c=1,5",
     "temp_c=1,5: temp_c holds 1 value, 2 given (1,5); for two values write D200:2/f=1,5; the decimal point is '.'"},
    {"D12:3=1,2,3", "D12..D14 = 1,2,3"},
    {"D20/f=1.5", "D20..D21 = 1.5"},
    {"D20:2/f=1.5,2", "D20..D23 = 1.5,2"},
    {"D5=7", "D5 = 7"},
    {"M0=ON", "M0 = 1"},
    {"X0:3=on,0,TRUE", "X0..X2 = 1,0,1"},
    {"D_bit100.3=1", "D_bit100.3 = 1"},
    {"32CV200:2=1,-1", "32CV200..32CV201 = 1,-1"},
    {"temp_c=22.5", "temp_c (D200..D201) = 22.5"},
    {"pumps=1,0,1,1", "pumps (M0..M3) = 1,0,1,1"},
    {"line_speed_sp=1.5",
     "line_speed_sp=1.5: \"1.5\" is not an integer: D0 is a signed 16-bit word; for a float use D0/f (D0..D1)"},
};

TEST(Writes, AsManyValuesAsTheVariableHolds)
{
    const std::vector<Variable> tags = TaggedVars();
    for (const WriteCase& c : kWrites) {
        WriteRequest w;
        std::string error;
        const bool ok = ParseWrite(Api(), c.text, &w, &error, &tags);
        EXPECT_EQ(ok ? w.Describe() : error, c.result) << c.text;
    }
}

struct CoveredCase {
    const char* var;
    const char* covered;
};

const CoveredCase kCovered[] = {
    {"D30/32", "D30..D31, one signed 32-bit value"},
    {"D_bit100.3", "bit 3 of D100"},
    {"D_bit100.14:4", "D_bit100.14..D_bit101.1, 4 bits of D100..D101"},
    {"X0:8", "X0..X7, 8 bits"},
    {"32CV200:2", "32CV200..32CV201, two 32-bit counters"},
    {"32CV200/h", "32CV200, one 32-bit counter (hex)"},
    {"D200:2/f", "D200..D203, two floats"},
    {"D5/u", "D5, one unsigned 16-bit value"},
    {"D0:3/b", "D0..D2, 3 BCD values of 4 digits"},
    {"SD8000/h", "SD8000, one hex 16-bit value"},
};

TEST(Variables, CoveredRegisters)
{
    for (const CoveredCase& c : kCovered)
        EXPECT_EQ(Covered(Parsed(c.var)), c.covered) << c.var;
}

TEST(Printable, ControlBytesEscaped)
{
    const std::pair<std::string, std::string> cases[] = {
        {"D0 speed\t# ok", "D0 speed\t# ok"},
        {"\x1B]0;title\x07", "\\x1B]0;title\\x07"},
        {"a\x7F\r", "a\\x7F\\x0D"},
        {"\xC2\x9B" "2J", "\\xC2\\x9B2J"},             // C1 CSI in UTF-8
        {"\x9B" "2J", "\\x9B2J"},                       // C1 CSI as one byte
        {"t\xC3\xBC\xE2\x82\xAC", "t\xC3\xBC\xE2\x82\xAC"},  // ü and the euro sign stay
        {"\xC0\xAF\xFF\xE2\x82", "\\xC0\\xAF\\xFF\\xE2\\x82"},  // overlong, not UTF-8, cut short
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},          // a surrogate
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(Printable(text), shown) << shown;
}

// A tag before its variable, a line that is too long, a file that is too
// large and control bytes: each a message naming FILE:LINE, none echoing a
// byte that would act on the terminal; CRLF lines keep working.
TEST_F(VariablesFile, HostileFiles)
{
    const std::string ok = Write("crlf.txt", "\xEF\xBB\xBF" "D0 speed\r\nD1\r\n");
    std::vector<VariableRow> rows;
    std::vector<Variable> vars;
    std::string error;
    ASSERT_TRUE(ReadVariableRows({}, {ok}, &rows, &error)) << error;
    ASSERT_TRUE(ParseVariableRows(Api(), rows, &vars, &error)) << error;
    ASSERT_EQ(vars.size(), 2u);
    EXPECT_EQ(vars[0].tag, "speed");

    const std::string bad = Write("bad.txt", "speed D60\n\x1B]0;x\x07\xC2\x9B" "D1\n");
    rows.clear();
    ASSERT_TRUE(ReadVariableRows({}, {bad}, &rows, &error)) << error;
    EXPECT_FALSE(ParseVariableRows(Api(), rows, &vars, &error));
    EXPECT_EQ(error, bad + ":1: a tag comes after its variable: D60 speed\n" + bad +
                         ":2: \\x1B]0;x\\x07\\xC2\\x9BD1: unknown register type \"\\x1B]\" (Didn't have this "
                         "register!); " + kTypes);

    const std::string longLine = Write("long.txt", "D0\n" + std::string(kMaxVariablesLine + 1, 'D') + "\n");
    std::string big;
    while (big.size() <= static_cast<size_t>(kMaxVariablesFile))
        big += "D0 D1 D2 D3 D4 D5 D6 D7\n";
    const std::string bigFile = Write("big.txt", big);
    const std::pair<std::string, std::string> bounded[] = {
        {longLine, longLine + ":2: a line longer than 4096 bytes: not a variables file"},
        {bigFile, bigFile + ":" + std::to_string(kMaxVariablesFile / 24 + 1) +
                      ": the file runs past 1048576 bytes, the most a variables file holds"},
    };
    for (const auto& [path, message] : bounded) {
        rows.clear();
        EXPECT_FALSE(ReadVariableRows({}, {path}, &rows, &error)) << path;
        EXPECT_EQ(error, message);
    }
}

}  // namespace
}  // namespace fxhost

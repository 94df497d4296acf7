// Element helpers of the local image: positions, value format, and requests
// that reach outside an area.
#include "unit/driver_fixture.h"

#include "Func_GetOrSetData/Func_GetOrSetData.h"

#include <climits>
#include <memory>
#include <string>

namespace {

using fxtest::B;
using fxtest::S;
using fxtest::Var;

fx::LocalImage& Image() { return PLC_driver.localImage; }

// Stores a write record's values into the image, as the driver stores the
// values of a queued write.
void WriteLocal(const char* type, int addr, int count, const QByteArray& values)
{
    // The record is a local passed by address, so it has to last only for the call. The address
    // counts elements of the type, while the count uses the type's own units: for "32CV" two units
    // make one counter.
    RW_VAR v = Var(type, addr, count, values);
    fx::WriteDataToLocal(&v);
}

class ImageHelpers : public fxtest::DriverTest {};

// Counting bits from the lowest, the values 1, 2, 0 set bit 0 and clear bits 1 and 2, so 0xFF
// becomes 0xF9: the 2 counts as off. The second write starts at bit 6 and crosses a byte border:
// bit 6 goes off and bit 7 stays on, giving 0xB9, then 0xFF clears bit 8 and 1 sets bit 9, giving
// 0x02 in the next byte.
TEST_F(ImageHelpers, SetBitTakesOnlyTheByteOneAsOn)
{
    unsigned char area[4] = {0xFF, 0, 0, 0};
    QByteArray v = B({1, 2, 0});
    fx::SetBitToUC(0, area, 4, &v, 3);
    EXPECT_EQ(area[0], 0xF9);

    QByteArray on = B({0, 1, 0xFF, 1});
    fx::SetBitToUC(6, area, 4, &on, 4);
    EXPECT_EQ(area[0], 0xB9);
    EXPECT_EQ(area[1], 0x02);
}

// The count asks for bits 8 to 12 but there are values for just bits 8 and 9. Bit 8 is cleared and
// bit 9 set, and bits 10 to 12 keep their ones, hence 0xFE. A helper that took missing values as
// zero would give 0xE2.
TEST_F(ImageHelpers, SetBitLeavesElementsWithoutAValueByte)
{
    unsigned char area[4] = {0, 0xFF, 0, 0};
    QByteArray v = B({0, 1});
    fx::SetBitToUC(8, area, 4, &v, 5);
    EXPECT_EQ(area[1], 0xFE);
    EXPECT_EQ(area[0], 0);
    EXPECT_EQ(area[2], 0);
}

// Address 8 is octal 10, the first bit of the second byte, and address 7 is the last bit of the
// first byte. Both checks compare the whole byte, so they rely on the image being zero when the
// test starts.
TEST_F(ImageHelpers, InputElementsByOctalPosition)
{
    WriteLocal("X", 8, 1, B({1}));
    EXPECT_EQ(Image().areaX[1], 0x01);
    WriteLocal("X", 7, 1, B({1}));
    EXPECT_EQ(Image().areaX[0], 0x80);
}

TEST_F(ImageHelpers, DataRegisterBitIsABitOfTheWord)
{
    // 17 = 16 * 1 + 1, so this is bit 1 of word 1 and the word reads 2. The later reads show the
    // same storage both ways: as a word, low byte first, and as the elements 16 to 18.
    WriteLocal("D_bit", 17, 1, B({1}));
    EXPECT_EQ(Image().areaD[1], 2);
    QByteArray out;
    fx::GetWordFromUS(out, Image().areaD, fx::kAreaDWords, 1, 1);
    EXPECT_EQ(out, B({2, 0}));

    QByteArray bits;
    GetRegisterData(S("D_bit"), 16, 0, &bits, 3);
    EXPECT_EQ(bits, B({0, 1, 0}));

    // Address 31 is the top bit of the same word. It must join the bit already set (0x8002), and
    // clearing bit 1 afterwards must leave it alone (0x8000).
    WriteLocal("D_bit", 16 + 15, 1, B({1}));
    EXPECT_EQ(Image().areaD[1], 0x8002);
    WriteLocal("D_bit", 17, 1, B({0}));
    EXPECT_EQ(Image().areaD[1], 0x8000);
}

// Three value bytes hold one whole word, low byte first, and half of another. The half word is
// dropped as a unit, so 0x7777 survives without a changed low byte.
TEST_F(ImageHelpers, SetWordIgnoresATrailingOddByte)
{
    unsigned short area[4] = {0, 0x7777, 0, 0};
    QByteArray v = B({0x34, 0x12, 0x56});
    fx::SetWordToUS(0, area, 4, &v, 2);
    EXPECT_EQ(area[0], 0x1234);
    EXPECT_EQ(area[1], 0x7777);
}

TEST_F(ImageHelpers, CountersMoveInWholePairsOfUnits)
{
    unsigned int area[4] = {};
    QByteArray v = B({0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A});
    // Three units are one whole counter and a left-over half, so the second counter stays 0
    // although its value bytes are present. With a count of 4 both counters are stored.
    fx::SetWordToUI(0, area, 4, &v, 3);
    EXPECT_EQ(area[0], 0x12345678u);
    EXPECT_EQ(area[1], 0u);
    fx::SetWordToUI(0, area, 4, &v, 4);
    EXPECT_EQ(area[1], 0x9ABCDEF0u);

    // The address is in counters and the count in units of half a counter: address 3 with count 4
    // fills entries 3 and 4. The read below takes the same pair of numbers and must return the
    // same eight bytes.
    WriteLocal("32CV", 3, 4, v);
    EXPECT_EQ(Image().area32CV[3], 0x12345678u);
    EXPECT_EQ(Image().area32CV[4], 0x9ABCDEF0u);
    QByteArray out;
    GetRegisterData(S("32CV"), 3, 0, &out, 4);
    EXPECT_EQ(out, v);
}

// The get helpers write from byte 0 of the caller's array, grow it when it is too short and keep
// bytes beyond the result. One unit is not a whole counter, so the first counter read leaves the
// array as it was, and two units grow it from 2 to 4 bytes.
TEST_F(ImageHelpers, ReadHelpersOverwriteFromTheFrontAndNeverShorten)
{
    unsigned char bits[2] = {0x01, 0};
    QByteArray v = B({9, 9, 9, 9, 9});
    fx::GetBitFromUC(v, bits, 2, 0, 2);
    EXPECT_EQ(v, B({1, 0, 9, 9, 9}));

    unsigned int counters[2] = {0x01020304, 0};
    QByteArray c = B({7, 7});
    fx::GetWordFromUI(c, counters, 2, 0, 1);
    EXPECT_EQ(c, B({7, 7}));
    fx::GetWordFromUI(c, counters, 2, 0, 2);
    EXPECT_EQ(c, B({4, 3, 2, 1}));

    unsigned short words[2] = {0xBEEF, 0};
    QByteArray w = B({1, 2, 3});
    fx::GetWordFromUS(w, words, 2, 0, 1);
    EXPECT_EQ(w, B({0xEF, 0xBE, 3}));
}

TEST_F(ImageHelpers, CountOfZeroOrLessDoesNothing)
{
    unsigned char bits[2] = {0xFF, 0xFF};
    unsigned short words[2] = {1, 2};
    unsigned int counters[2] = {3, 4};
    QByteArray zeros(8, '\0');
    // INT_MIN is in the list because negating it, or subtracting from it, overflows an int. The
    // buffers hold nonzero data and the values are zeros, so a stray write would show.
    for (int count : {0, -1, -100, INT_MIN}) {
        fx::SetBitToUC(0, bits, 2, &zeros, count);
        fx::SetBitToUS(0, words, 2, &zeros, count);
        fx::SetWordToUS(0, words, 2, &zeros, count);
        fx::SetWordToUI(0, counters, 2, &zeros, count);
        QByteArray v = B({5});
        fx::GetBitFromUC(v, bits, 2, 0, count);
        fx::GetBitFromUS(v, words, 2, 0, count);
        fx::GetWordFromUS(v, words, 2, 0, count);
        fx::GetWordFromUI(v, counters, 2, 0, count);
        EXPECT_EQ(v, B({5}));
    }
    // A count of 1 is positive but less than one counter, so it must also do nothing.
    fx::SetWordToUI(0, counters, 2, &zeros, 1);
    EXPECT_EQ(bits[0], 0xFF);
    EXPECT_EQ(words[0], 1);
    EXPECT_EQ(words[1], 2);
    EXPECT_EQ(counters[0], 3u);
}

// Type names match exactly, including case. An unknown one is not reported through the return
// value: GetRegisterData still returns 1 and leaves the output array alone, so a caller can't tell
// from the result that nothing was read.
TEST_F(ImageHelpers, UnknownTypeChangesNothing)
{
    // The fill pattern differs from the values written below, both as bits and as words, so a
    // write to the start of an area would show in the final compare.
    std::memset(&Image(), 0x3C, sizeof(fx::LocalImage));
    fx::LocalImage before;
    std::memcpy(&before, &Image(), sizeof before);
    for (const char* type : {"x", "", "d", "DBIT", "32cv", "Q"}) {
        WriteLocal(type, 0, 4, B({1, 1, 1, 1, 1, 1, 1, 1}));
        QByteArray out = B({9});
        EXPECT_EQ(GetRegisterData(S(type), 0, 0, &out, 4), 1);
        EXPECT_EQ(out, B({9}));
    }
    EXPECT_EQ(std::memcmp(&before, &Image(), sizeof before), 0);
}

// Every helper on a heap array of exactly the area's length, so that an
// access outside it is caught by the address sanitizer, and its effect
// compared element by element with what the request asks inside the area.

enum class Helper { BitUC, BitUS, WordUS, WordUI };

struct AreaCase {
    const char* name;
    Helper helper;
    int len;  // array elements
};

// "D_bit" and "D" have the same array length but different helpers: the first addresses the bits
// of the words, the second the words themselves.
const AreaCase kAreas[] = {
    {"X", Helper::BitUC, fx::kAreaXBytes},     {"Y", Helper::BitUC, fx::kAreaYBytes},
    {"M", Helper::BitUC, fx::kAreaMBytes},     {"S", Helper::BitUC, fx::kAreaSBytes},
    {"SM", Helper::BitUC, fx::kAreaSMBytes},   {"T", Helper::BitUC, fx::kAreaTBytes},
    {"C", Helper::BitUC, fx::kAreaCBytes},     {"D_bit", Helper::BitUS, fx::kAreaDWords},
    {"D", Helper::WordUS, fx::kAreaDWords},    {"SD", Helper::WordUS, fx::kAreaSDWords},
    {"TV", Helper::WordUS, fx::kAreaTVWords},  {"CV", Helper::WordUS, fx::kAreaCVWords},
    {"32CV", Helper::WordUI, fx::kArea32CVWords},
};

// Elements the area holds, and how many count units make one element.
long long Elements(const AreaCase& a)
{
    // The length is in array entries, so a 10-entry area holds 80 elements for BitUC, 160 for
    // BitUS and 10 for the word helpers.
    switch (a.helper) {
    case Helper::BitUC: return 8LL * a.len;
    case Helper::BitUS: return 16LL * a.len;
    default: return a.len;
    }
}
int UnitsPerElement(const AreaCase& a) { return a.helper == Helper::WordUI ? 2 : 1; }
// A bit takes a whole value byte, so this is the size of an element in the value array and not in
// the area.
int BytesPerElement(const AreaCase& a)
{
    return a.helper == Helper::WordUI ? 4 : (a.helper == Helper::WordUS ? 2 : 1);
}

enum class From { Zero, End, IntMax, IntMin };

struct RangeRow {
    // For the start, End means the number of elements in the area, which is the first position
    // past it.
    From firstFrom;
    long long firstOff;
    From countFrom;  // End: the area's whole length in count units
    long long countOff;
};

// The sum is made in 64 bits and clamped before the cast, so a row may combine a limit with an
// offset without overflow. For an area of 264 elements, End with offset -3 gives 261.
int Resolve(From from, long long off, long long end)
{
    long long base = 0;
    switch (from) {
    case From::Zero: base = 0; break;
    case From::End: base = end; break;
    case From::IntMax: base = INT_MAX; break;
    case From::IntMin: base = INT_MIN; break;
    }
    return static_cast<int>(std::clamp<long long>(base + off, INT_MIN, INT_MAX));
}

// The rows straddle both ends, miss the area altogether, or make first + count overflow an int, as
// with 2 and INT_MAX. For counters some counts end on half an element: End + 1 on 56 counters is
// 113 units, which still asks for 56.
const RangeRow kRanges[] = {
    {From::Zero, -1, From::Zero, 1},       {From::Zero, -1, From::Zero, 3},
    {From::Zero, -9, From::Zero, 20},      {From::Zero, -100, From::Zero, 50},
    {From::Zero, -5, From::End, 0},        {From::Zero, -5, From::IntMax, 0},
    {From::End, -1, From::Zero, 1},        {From::End, -1, From::Zero, 2},
    {From::End, -1, From::Zero, 4},        {From::End, -3, From::Zero, 10},
    {From::End, 0, From::Zero, 1},         {From::End, 0, From::Zero, 2},
    {From::End, 1, From::Zero, 2},         {From::End, 1000, From::Zero, 5},
    {From::Zero, 0, From::End, 1},         {From::Zero, 0, From::End, 2},
    {From::Zero, 0, From::IntMax, 0},      {From::Zero, 2, From::IntMax, 0},
    {From::End, -2, From::IntMax, 0},      {From::IntMax, 0, From::Zero, 1},
    {From::IntMax, -1, From::Zero, 2},     {From::IntMax, 0, From::IntMax, 0},
    {From::IntMin, 0, From::Zero, 1},      {From::IntMin, 0, From::IntMax, 0},
    {From::IntMin, 1, From::IntMax, 0},    {From::Zero, 1, From::IntMin, 0},
    {From::Zero, 0, From::Zero, 1000000000}, {From::Zero, -1000000000, From::Zero, 1000000000},
    {From::Zero, 1000000000, From::Zero, 1000000000},
};

// The offsets i (0 <= i < elements asked) whose element first + i is inside.
struct Inside {
    // The range is half open: lo is the first offset inside and hi is one past the last. Equal
    // values mean that nothing is inside.
    long long lo = 0, hi = 0;
};
// For first -9, 20 elements and a capacity of 264, lo is 9 and hi is 20, so offsets 9 to 19 land
// on elements 0 to 10. The arguments are 64-bit because -first would overflow an int for INT_MIN.
Inside InsideOf(long long first, long long elems, long long cap)
{
    Inside s;
    s.lo = std::max(0LL, -first);
    s.hi = std::min(elems, cap - first);
    // A request wholly outside gives hi below lo: first -100 with 50 elements gives lo 100 and hi
    // 50. Raising hi to lo turns this into an empty range.
    if (s.hi < s.lo)
        s.hi = s.lo;
    return s;
}

// The content depends just on the index and the seed, so two calls with the same arguments give
// equal arrays. The product is unsigned and may wrap. The array is allocated without initial
// values, and the loop sets every entry.
template <typename T>
std::unique_ptr<T[]> Filled(int len, unsigned seed)
{
    std::unique_ptr<T[]> a(new T[len]);
    for (int i = 0; i < len; ++i)
        a[i] = static_cast<T>((i * 2654435761u + seed) >> 3);
    return a;
}

// Reads an element straight from the storage, without the helpers under test, so that their bit
// order is checked independently. Element 17 is bit 1 of byte 2 for BitUC and bit 1 of word 1 for
// BitUS.
long long Bit(const void* area, Helper h, long long n)
{
    if (h == Helper::BitUC)
        return (static_cast<const unsigned char*>(area)[n / 8] >> (n % 8)) & 1;
    return (static_cast<const unsigned short*>(area)[n / 16] >> (n % 16)) & 1;
}

unsigned long long Word(const void* area, Helper h, long long n)
{
    if (h == Helper::WordUS)
        return static_cast<const unsigned short*>(area)[n];
    return static_cast<const unsigned int*>(area)[n];
}

// One of the three pointers owns the storage, chosen by the helper, and area points into it
// without owning it. Returning the struct by value keeps area valid, because moving a unique_ptr
// does not move the heap array.
struct Buffers {
    std::unique_ptr<unsigned char[]> uc;
    std::unique_ptr<unsigned short[]> us;
    std::unique_ptr<unsigned int[]> ui;
    void* area = nullptr;
    size_t bytes = 0;
};

Buffers Make(const AreaCase& a, unsigned seed)
{
    Buffers b;
    switch (a.helper) {
    case Helper::BitUC:
        b.uc = Filled<unsigned char>(a.len, seed);
        b.area = b.uc.get();
        b.bytes = a.len;
        break;
    case Helper::BitUS:
    case Helper::WordUS:
        b.us = Filled<unsigned short>(a.len, seed);
        b.area = b.us.get();
        b.bytes = 2u * a.len;
        break;
    case Helper::WordUI:
        b.ui = Filled<unsigned int>(a.len, seed);
        b.area = b.ui.get();
        b.bytes = 4u * a.len;
        break;
    }
    return b;
}

// The length passed is a.len, in array entries, while first counts elements and count counts
// units. The set helpers take first before the area, the get helpers after its length.
void CallSet(const AreaCase& a, Buffers& b, int first, QByteArray* v, int count)
{
    switch (a.helper) {
    case Helper::BitUC: fx::SetBitToUC(first, b.uc.get(), a.len, v, count); break;
    case Helper::BitUS: fx::SetBitToUS(first, b.us.get(), a.len, v, count); break;
    case Helper::WordUS: fx::SetWordToUS(first, b.us.get(), a.len, v, count); break;
    case Helper::WordUI: fx::SetWordToUI(first, b.ui.get(), a.len, v, count); break;
    }
}

void CallGet(const AreaCase& a, Buffers& b, QByteArray& v, int first, int count)
{
    switch (a.helper) {
    case Helper::BitUC: fx::GetBitFromUC(v, b.uc.get(), a.len, first, count); break;
    case Helper::BitUS: fx::GetBitFromUS(v, b.us.get(), a.len, first, count); break;
    case Helper::WordUS: fx::GetWordFromUS(v, b.us.get(), a.len, first, count); break;
    case Helper::WordUI: fx::GetWordFromUI(v, b.ui.get(), a.len, first, count); break;
    }
}

std::string Label(const AreaCase& a, int first, int count)
{
    return std::string(a.name) + " first " + std::to_string(first) + " count " + std::to_string(count);
}

// One row of kRanges applied to one area: the request and the part of it
// inside the area.
struct Request {
    // A reference is enough here: ForEachRequest binds it to an entry of kAreas, which outlives
    // the call.
    const AreaCase& a;
    long long cap;  // elements of the area
    int upe, bpe;   // units per element in a count, value bytes per element
    int first, count;
    long long elems;  // elements the count asks for
    Inside in;
};

// Runs f on every row of kRanges for every area, each under its label.
template <typename F>
void ForEachRequest(F f)
{
    for (const AreaCase& a : kAreas) {
        const long long cap = Elements(a);
        const int upe = UnitsPerElement(a);
        const int bpe = BytesPerElement(a);
        for (const RangeRow& r : kRanges) {
            const int first = Resolve(r.firstFrom, r.firstOff, cap);
            // The end is scaled to count units here, whereas first above is in elements. For 56
            // counters End is 56 as a start and 112 as a count.
            const int count = Resolve(r.countFrom, r.countOff, cap * upe);
            SCOPED_TRACE(Label(a, first, count));
            // Division drops a half counter, so 5 units ask for 2 elements. Zero and negative
            // counts ask for none.
            const long long elems = count > 0 ? count / upe : 0;
            f(Request{a, cap, upe, bpe, first, count, elems, InsideOf(first, elems, cap)});
            if (::testing::Test::HasFatalFailure())
                return;  // as an ASSERT in the loop itself would
        }
    }
}

TEST(ImageBounds, WriteHelpersChangeOnlyTheElementsInsideTheArea)
{
    ForEachRequest([](const Request& q) {
        const AreaCase& a = q.a;
        const int bpe = q.bpe;
        // Enough value bytes to reach every element the request names
        // inside the area, plus a margin.
        const long long need = q.in.hi > q.in.lo ? std::min<long long>(q.elems, q.in.hi + 8) * bpe : 16;
        // The array is sized by the part inside the area and not by the count, so a count of
        // INT_MAX does not allocate gigabytes. Starts near INT_MIN leave nothing inside and get 16
        // bytes.
        QByteArray values(static_cast<int>(std::max(0LL, need)), '\0');
        // Bit values are 1 at each third position and 0 elsewhere. Word values change from byte to
        // byte, so swapped or shifted bytes show up.
        for (int i = 0; i < values.size(); ++i)
            values[i] = static_cast<char>(bpe == 1 ? (i % 3 == 0 ? 1 : 0) : (i * 37 + 11));

        Buffers b = Make(a, 7);
        // Built with the same seed and not passed to the helper, this copy supplies the expected
        // content of the elements that must stay unchanged.
        Buffers ref = Make(a, 7);
        CallSet(a, b, q.first, &values, q.count);

        for (long long e = 0; e < q.cap; ++e) {
            const long long i = e - q.first;
            // An element changes if it is inside the area and the array holds all of its value
            // bytes. The offset i is 64-bit since e - first can lie outside the int range.
            const bool asked = i >= q.in.lo && i < q.in.hi && (i + 1) * bpe <= values.size();
            if (a.helper == Helper::BitUC || a.helper == Helper::BitUS) {
                const long long want = asked ? (values.at(static_cast<int>(i)) == 1 ? 1 : 0) : Bit(ref.area, a.helper, e);
                if (Bit(b.area, a.helper, e) != want) {
                    ADD_FAILURE() << "bit element " << e;
                    break;
                }
            } else {
                unsigned long long want = Word(ref.area, a.helper, e);
                if (asked) {
                    // Going from the last byte to the first builds the number low byte first:
                    // 0x34, 0x12 gives 0x1234. The expected value thus does not depend on the byte
                    // order of the machine.
                    want = 0;
                    for (int k = bpe - 1; k >= 0; --k)
                        want = (want << 8) | static_cast<unsigned char>(values[static_cast<int>(i * bpe + k)]);
                }
                if (Word(b.area, a.helper, e) != want) {
                    ADD_FAILURE() << "word element " << e;
                    break;
                }
            }
        }
    });
}

TEST(ImageBounds, ReadHelpersProduceOnlyTheElementsInsideTheArea)
{
    ForEachRequest([](const Request& q) {
        const AreaCase& a = q.a;
        const int bpe = q.bpe;
        Buffers b = Make(a, 3);
        QByteArray values;
        CallGet(a, b, values, q.first, q.count);

        // A read that starts below element 0 produces nothing.
        if (q.in.hi <= q.in.lo || q.first < 0) {
            EXPECT_TRUE(values.isEmpty());
            return;
        }
        // The result is cut at the end of the area: a start on the last element with 4 elements
        // asked gives one element. This is an ASSERT because the loops below index the array up to
        // this size.
        ASSERT_EQ(values.size(), q.in.hi * bpe);
        for (long long i = 0; i < q.in.lo * bpe; ++i) {
            if (values.at(static_cast<int>(i)) != 0) {
                ADD_FAILURE() << "gap byte " << i;
                break;
            }
        }
        for (long long i = q.in.lo; i < q.in.hi; ++i) {
            const long long e = q.first + i;
            unsigned long long got = 0;
            for (int k = bpe - 1; k >= 0; --k)
                got = (got << 8) | static_cast<unsigned char>(values[static_cast<int>(i * bpe + k)]);
            // The expected value comes from the same buffer the helper read, through the
            // independent accessors, so no second copy is needed.
            const unsigned long long want = (a.helper == Helper::BitUC || a.helper == Helper::BitUS)
                                                ? static_cast<unsigned long long>(Bit(b.area, a.helper, e))
                                                : Word(b.area, a.helper, e);
            if (got != want) {
                ADD_FAILURE() << "element " << e;
                break;
            }
        }
    });
}

TEST(ImageBounds, ReadIntoALongerArrayKeepsItsTail)
{
    unsigned short words[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    QByteArray v(12, '\x55');
    // Starting at word 2, two of the five words asked for exist. They replace the first 4 bytes
    // and the other 8 keep 0x55, with no zeros for the words past the end.
    fx::GetWordFromUS(v, words, 4, 2, 5);
    EXPECT_EQ(v, B({0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}));
    QByteArray w(2, '\x55');
    // The request covers words 0 and 1 too, but a negative start yields nothing at all instead of
    // a shorter result.
    fx::GetWordFromUS(w, words, 4, -1, 3);
    EXPECT_EQ(w, B({0x55, 0x55}));
    // A start far below the area would otherwise make the caller's array huge.
    QByteArray x;
    fx::GetWordFromUS(x, words, 4, INT_MIN, INT_MAX);
    // This request ends at element 99 and so covers the whole area of 64 bits. The negative start
    // still decides, and the array must stay empty.
    fx::GetBitFromUS(x, words, 4, -2000000000, 2000000100);
    EXPECT_TRUE(x.isEmpty());
}

// The counts are positive and the starts valid, so the null pointer is the one reason for the
// helpers to do nothing.
TEST(ImageBounds, NullValuesAreIgnored)
{
    unsigned char bits[2] = {0xAA, 0xAA};
    unsigned short words[2] = {1, 2};
    unsigned int counters[2] = {3, 4};
    fx::SetBitToUC(0, bits, 2, nullptr, 4);
    fx::SetBitToUS(0, words, 2, nullptr, 4);
    fx::SetWordToUS(0, words, 2, nullptr, 2);
    fx::SetWordToUI(0, counters, 2, nullptr, 4);
    EXPECT_EQ(bits[0], 0xAA);
    EXPECT_EQ(words[0], 1);
    EXPECT_EQ(counters[0], 3u);
}

// Through the type dispatch of the real image: nothing outside the type's
// own area may change, whatever the request.
class ImageDispatchBounds : public fxtest::DriverTest {};

TEST_F(ImageDispatchBounds, WritesStayInsideTheirArea)
{
    // Element counts are written out as numbers instead of derived from the array sizes, so a
    // changed area size or a wrong limit in the dispatch does not silently change the requests
    // too.
    struct TypeArea {
        const char* type;
        size_t offset, bytes;
        long long elems;
        int upe;
    } types[] = {
        {"X", offsetof(fx::LocalImage, areaX), sizeof(fx::LocalImage::areaX), 8 * 33, 1},
        {"Y", offsetof(fx::LocalImage, areaY), sizeof(fx::LocalImage::areaY), 8 * 33, 1},
        {"M", offsetof(fx::LocalImage, areaM), sizeof(fx::LocalImage::areaM), 8000, 1},
        {"S", offsetof(fx::LocalImage, areaS), sizeof(fx::LocalImage::areaS), 1200, 1},
        {"SM", offsetof(fx::LocalImage, areaSM), sizeof(fx::LocalImage::areaSM), 320, 1},
        {"T", offsetof(fx::LocalImage, areaT), sizeof(fx::LocalImage::areaT), 320, 1},
        {"C", offsetof(fx::LocalImage, areaC), sizeof(fx::LocalImage::areaC), 320, 1},
        {"D_bit", offsetof(fx::LocalImage, areaD), sizeof(fx::LocalImage::areaD), 128000, 1},
        {"D", offsetof(fx::LocalImage, areaD), sizeof(fx::LocalImage::areaD), 8000, 1},
        {"SD", offsetof(fx::LocalImage, areaSD), sizeof(fx::LocalImage::areaSD), 256, 1},
        {"TV", offsetof(fx::LocalImage, areaTV), sizeof(fx::LocalImage::areaTV), 256, 1},
        {"CV", offsetof(fx::LocalImage, areaCV), sizeof(fx::LocalImage::areaCV), 200, 1},
        {"32CV", offsetof(fx::LocalImage, area32CV), sizeof(fx::LocalImage::area32CV), 56, 2},
    };
    for (const TypeArea& t : types) {
        for (const RangeRow& r : kRanges) {
            const int first = Resolve(r.firstFrom, r.firstOff, t.elems);
            const int count = Resolve(r.countFrom, r.countOff, t.elems * t.upe);
            SCOPED_TRACE(std::string(t.type) + " first " + std::to_string(first) + " count " +
                         std::to_string(count));
            // The image is refilled for each request, and the copy is taken after the fill and
            // before the first write. Otherwise changes from one row would count as the starting
            // state of the next.
            std::memset(&Image(), 0xA5, sizeof(fx::LocalImage));
            fx::LocalImage before;
            std::memcpy(&before, &Image(), sizeof before);
            // The 4096 value bytes are enough for 4096 bits, 2048 words or 1024 counters, so in
            // the larger areas a long request runs out of values before it reaches the end.
            WriteLocal(t.type, first, count, QByteArray(4096, '\x01'));
            info.runMode = 0;
            QByteArray vals(4096, '\x01');
            // The expected result is 1 even for a request wholly outside the area: the return
            // value does not tell whether anything was stored.
            EXPECT_EQ(SetRegisterData(S(t.type), first, 0, &vals, count), 1);
            QByteArray out;
            EXPECT_EQ(GetRegisterData(S(t.type), first, 0, &out, count), 1);
            // One compare covers the direct write, the exported write and the read. The window
            // left out is the type's own area, and "D_bit" and "D" share the same one.
            fxtest::ExpectImageSameOutside(before, t.offset, t.bytes);
        }
    }
}

}  // namespace

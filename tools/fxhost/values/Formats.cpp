#include "Formats.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace fxhost {

namespace {

struct FormatRow {
    const char* name;
    ValueFormat format;
    bool pair;
};

const FormatRow kFormats[] = {
    {"s", ValueFormat::Signed, false}, {"u", ValueFormat::Unsigned, false}, {"h", ValueFormat::Hex, false},
    {"b", ValueFormat::Bcd, false},    {"32", ValueFormat::Signed, true},   {"f", ValueFormat::Float, true},
};

// Pairs of registers are data registers: a value the program keeps in two
// consecutive D (or SD) words.
bool TakesPairs(const fx::RegisterType& t) { return t.id == fx::RegId::D || t.id == fx::RegId::SD; }

int HexDigits(const Variable& v) { return v.ValueBits() / 4; }

std::string HexText(const Variable& v, uint32_t pattern, const char* prefix = "0x")
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%s%0*X", prefix, HexDigits(v), pattern);
    return buf;
}

bool IsBcd(uint32_t pattern)
{
    for (; pattern; pattern >>= 4)
        if ((pattern & 0xF) > 9)
            return false;
    return true;
}

// The decimal number BCD digits stand for; the pattern must be BCD.
int64_t FromBcd(uint32_t pattern)
{
    int64_t n = 0;
    for (int shift = 28; shift >= 0; shift -= 4)
        n = n * 10 + ((pattern >> shift) & 0xF);
    return n;
}

uint32_t ToBcd(int64_t n)
{
    uint32_t pattern = 0;
    for (int shift = 0; n > 0; shift += 4, n /= 10)
        pattern |= static_cast<uint32_t>(n % 10) << shift;
    return pattern;
}

float FloatOf(uint32_t pattern)
{
    float f;
    std::memcpy(&f, &pattern, sizeof f);
    return f;
}

uint32_t PatternOfFloat(float f)
{
    uint32_t pattern;
    std::memcpy(&pattern, &f, sizeof pattern);
    return pattern;
}

// The shortest text that reads back as f.
std::string FloatText(float f)
{
    if (std::isnan(f))
        return "nan";
    if (std::isinf(f))
        return f < 0 ? "-inf" : "inf";
    char buf[32];
    for (int digits = 1; digits <= std::numeric_limits<float>::max_digits10; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(f));
        if (std::strtof(buf, nullptr) == f)
            break;
    }
    return buf;
}

}  // namespace

std::string FormatNames()
{
    std::string names;
    for (const FormatRow& f : kFormats)
        names += (names.empty() ? "/" : " /") + std::string(f.name);
    return names;
}

bool ApplyFormat(const std::string& name, Variable* v, std::string* error)
{
    v->suffix.clear();
    v->pair = false;
    v->format = v->IsBit() ? ValueFormat::Bit : ValueFormat::Signed;
    if (name.empty())
        return true;
    const FormatRow* row = nullptr;
    for (const FormatRow& f : kFormats)
        if (name == f.name)
            row = &f;
    std::string why;
    if (!row)
        why = "\"/" + name + "\" is not a format (" + FormatNames() + ")";
    else if (v->IsBit())
        why = "a bit takes no format (" + FormatNames() + " are for words)";
    else if (row->pair && !TakesPairs(*v->reg))
        why = "/" + name + " is a pair of data registers: D and SD only" +
              (v->kind == ElemKind::Word32 ? " (32CV counters are 32-bit already: /s /u /h /b)" : "");
    if (!why.empty()) {
        *error = why;
        return false;
    }
    v->format = row->format;
    v->pair = row->pair;
    v->suffix = "/" + name;
    return true;
}

std::string ValueText(const Variable& v, int64_t value)
{
    const uint32_t pattern = v.PatternOf(value);
    switch (v.format) {
    case ValueFormat::Bit: return value ? "1" : "0";
    case ValueFormat::Signed:
    case ValueFormat::Unsigned: return std::to_string(value);
    case ValueFormat::Hex: return HexText(v, pattern);
    case ValueFormat::Bcd: return IsBcd(pattern) ? std::to_string(FromBcd(pattern)) : HexText(v, pattern, "?0x");
    case ValueFormat::Float: return FloatText(FloatOf(pattern));
    }
    return std::string();
}

QJsonValue ValueJson(const Variable& v, int64_t value)
{
    const uint32_t pattern = v.PatternOf(value);
    switch (v.format) {
    case ValueFormat::Bit:
    case ValueFormat::Signed:
    case ValueFormat::Unsigned: return static_cast<double>(value);
    case ValueFormat::Bcd:
        if (IsBcd(pattern))
            return static_cast<double>(FromBcd(pattern));
        break;
    case ValueFormat::Float:
        // The number the shown text stands for, not the float's binary
        // expansion: 0.1, not 0.10000000149011612.
        if (std::isfinite(FloatOf(pattern)))
            return std::strtod(FloatText(FloatOf(pattern)).c_str(), nullptr);
        break;
    case ValueFormat::Hex: break;
    }
    return QString::fromStdString(ValueText(v, value));
}

std::string DefaultValueText(const fx::RegisterType& t, uint32_t pattern)
{
    Variable v;
    v.reg = &t;
    v.type = QLatin1String(t.name);
    v.kind = t.kind;
    std::string unused;
    ApplyFormat(std::string(), &v, &unused);
    return ValueText(v, v.ValueOf(pattern));
}

namespace {

// Sign and decimal digits, nothing else; false past 18 digits.
bool ParseDecimal(const std::string& s, int64_t* out)
{
    const size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (s.size() <= i || s.size() - i > 18 || s.find_first_not_of("0123456789", i) != std::string::npos)
        return false;
    *out = std::strtoll(s.c_str(), nullptr, 10);
    return true;
}

bool ParseHexPattern(const Variable& v, const std::string& digits, const std::string& text, uint32_t* pattern,
                     std::string* error)
{
    if (digits.empty() || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        *error = "\"" + text + "\" is not a hexadecimal number";
        return false;
    }
    const size_t significant = digits.find_first_not_of('0');
    if (significant != std::string::npos && digits.size() - significant > static_cast<size_t>(HexDigits(v))) {
        *error = text + " does not fit " + std::to_string(v.ValueBits()) + " bits (H0.." +
                 HexText(v, v.ValueBits() == 32 ? 0xFFFFFFFFu : 0xFFFFu, "H") + ")";
        return false;
    }
    *pattern = static_cast<uint32_t>(std::strtoull(digits.c_str(), nullptr, 16));
    if (v.format == ValueFormat::Bcd && !IsBcd(*pattern)) {
        *error = text + " is not valid BCD (a digit above 9)";
        return false;
    }
    return true;
}

bool ParseFloat(const std::string& digits, const std::string& text, uint32_t* pattern, std::string* error)
{
    const char* p = digits.c_str();
    char* end = nullptr;
    errno = 0;
    const double d = digits.empty() || std::isspace(static_cast<unsigned char>(p[0])) ? 0 : std::strtod(p, &end);
    if (!end || end == p || *end != '\0') {
        *error = "\"" + text + "\" is not a number";
        return false;
    }
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
        *error = text + " is out of range for a 32-bit float";
        return false;
    }
    *pattern = PatternOfFloat(static_cast<float>(d));
    return true;
}

// The decimal range a write of v takes, and its words for messages.
void DecimalRange(const Variable& v, int64_t* lo, int64_t* hi, std::string* what)
{
    const int bits = v.ValueBits();
    const std::string width = std::to_string(bits) + "-bit";
    const int64_t top = (int64_t{1} << bits) - 1;
    const int64_t half = int64_t{1} << (bits - 1);
    if (v.format == ValueFormat::Bcd) {
        *lo = 0;
        *hi = 1;
        for (int i = 0; i < HexDigits(v); ++i)
            *hi *= 10;
        --*hi;
        *what = "a BCD value of " + std::to_string(HexDigits(v)) + " digits takes";
    } else if (v.suffix.empty()) {
        // Either reading of the bits is taken; the value is shown signed.
        *lo = -half;
        *hi = top;
        *what = v.kind == ElemKind::Word32 ? "a 32-bit counter takes" : "a 16-bit register takes";
    } else if (v.format == ValueFormat::Signed) {
        *lo = -half;
        *hi = half - 1;
        *what = "a signed " + width + " value takes";
    } else {
        *lo = 0;
        *hi = top;
        *what = "an unsigned " + width + " value takes";
    }
}

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "1.5", "-2e3": a number a float takes that no integer format does.
bool IsFraction(const std::string& s)
{
    if (s.empty() || s.find_first_of(".eE") == std::string::npos ||
        s.find_first_not_of("0123456789+-.eE") != std::string::npos)
        return false;
    char* end = nullptr;
    std::strtod(s.c_str(), &end);
    return end && *end == '\0';
}

// "D0 is a signed 16-bit word; for a float use D0/f (D0..D1)".
std::string NotIntegerWhy(const Variable& v)
{
    const std::string name = v.ElementName(0);
    std::string why = name + v.suffix + " is ";
    if (v.kind == ElemKind::Word32)
        return why + "a 32-bit counter, which holds integers only";
    const std::string width = std::to_string(v.ValueBits()) + "-bit ";
    why += (v.format == ValueFormat::Unsigned ? "an unsigned " : "a signed ") + width + (v.pair ? "pair" : "word");
    if (TakesPairs(*v.reg) && v.elem + 1 < v.reg->capacity) {
        Variable f = v;
        f.count = 1;
        f.pair = true;
        why += "; for a float use " + name + "/f (" + f.Span() + ")";
    }
    return why;
}

bool ParseDecimalValue(const Variable& v, const std::string& digits, const std::string& text, uint32_t* pattern,
                       std::string* error)
{
    int64_t x = 0;
    if (!ParseDecimal(digits, &x)) {
        if (v.format != ValueFormat::Bcd && IsFraction(digits)) {
            *error = "\"" + text + "\" is not an integer: " + NotIntegerWhy(v);
            return false;
        }
        *error = "\"" + text + "\" is not a " +
                 (v.format == ValueFormat::Bcd ? "BCD number (decimal digits only)" : "number");
        return false;
    }
    int64_t lo = 0, hi = 0;
    std::string what;
    DecimalRange(v, &lo, &hi, &what);
    if (x < lo || x > hi) {
        *error = text + " is out of range: " + what + " " + std::to_string(lo) + ".." + std::to_string(hi);
        return false;
    }
    *pattern = v.format == ValueFormat::Bcd ? ToBcd(x) : static_cast<uint32_t>(x);
    return true;
}

}  // namespace

bool ParseValue(const Variable& v, const std::string& text, int64_t* value, std::string* error)
{
    if (v.IsBit()) {
        int64_t x = 0;
        const bool number = ParseDecimal(text, &x);
        const std::string word = Upper(text);
        if (!number && (word == "ON" || word == "TRUE" || word == "OFF" || word == "FALSE")) {
            *value = word == "ON" || word == "TRUE";
            return true;
        }
        if (!number || (x != 0 && x != 1)) {
            *error = (number ? std::string() : "\"" + text + "\" is not a number: ") +
                     "a bit takes 0 or 1, ON or OFF, TRUE or FALSE";
            return false;
        }
        *value = x;
        return true;
    }
    enum class Radix { Decimal, Hex, Float } radix = v.format == ValueFormat::Hex     ? Radix::Hex
                                                     : v.format == ValueFormat::Float ? Radix::Float
                                                                                      : Radix::Decimal;
    std::string digits = text;
    if (!text.empty() && (text[0] == 'K' || text[0] == 'H')) {
        radix = text[0] == 'H' ? Radix::Hex : (radix == Radix::Float ? Radix::Float : Radix::Decimal);
        digits = text.substr(1);
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = Radix::Hex;
        digits = text.substr(2);
    }
    uint32_t pattern = 0;
    const bool ok = radix == Radix::Hex     ? ParseHexPattern(v, digits, text, &pattern, error)
                    : radix == Radix::Float ? ParseFloat(digits, text, &pattern, error)
                                            : ParseDecimalValue(v, digits, text, &pattern, error);
    if (ok)
        *value = v.ValueOf(pattern);
    return ok;
}

std::string CountWord(int n)
{
    return n == 1 ? "one" : n == 2 ? "two" : std::to_string(n);
}

namespace {

// "D" for "D_bit": the word type whose bits a bit type numbers.
const fx::RegisterType* WordsOf(const fx::RegisterType& t)
{
    for (const fx::RegisterType& w : fx::kRegisterTypes)
        if (w.area == t.area && w.kind == ElemKind::Word16)
            return &w;
    return nullptr;
}

// "signed", "hex": what a word's bits are read as.
const char* FormatWord(ValueFormat f)
{
    switch (f) {
    case ValueFormat::Unsigned: return "unsigned";
    case ValueFormat::Hex: return "hex";
    case ValueFormat::Bcd: return "BCD";
    default: return "signed";
    }
}

// "signed 16-bit value", "float", "BCD value of 4 digits", one or many.
std::string ValueNoun(const Variable& v)
{
    const bool many = v.count != 1;
    if (v.format == ValueFormat::Float)
        return many ? "floats" : "float";
    const std::string value = many ? " values" : " value";
    if (v.format == ValueFormat::Bcd)
        return "BCD" + value + " of " + std::to_string(HexDigits(v)) + " digits";
    return FormatWord(v.format) + (" " + std::to_string(v.ValueBits())) + "-bit" + value;
}

}  // namespace

std::string Covered(const Variable& v)
{
    const std::string n = CountWord(v.count);
    const bool many = v.count != 1;
    const fx::RegisterType* words = v.kind == ElemKind::DBit ? WordsOf(*v.reg) : nullptr;
    if (words) {
        const int per = BitsPerRegister();
        const std::string first = words->name + WrittenNumber(*words, v.elem / per);
        if (!many)
            return "bit " + std::to_string(v.elem % per) + " of " + first;
        const int lastWord = (v.elem + v.count - 1) / per;
        return v.Span() + ", " + n + " bits of " + first +
               (lastWord == v.elem / per ? "" : std::string("..") + words->name + WrittenNumber(*words, lastWord));
    }
    if (v.IsBit())
        return v.Span() + ", " + n + (many ? " bits" : " bit");
    if (v.kind == ElemKind::Word32)
        return v.Span() + ", " + n + (many ? " 32-bit counters" : " 32-bit counter") +
               (v.suffix.empty() ? "" : std::string(" (") + FormatWord(v.format) + ")");
    return v.Span() + ", " + n + " " + ValueNoun(v);
}

std::string JoinValues(const Variable& v, const std::vector<int64_t>& vals)
{
    std::string s;
    for (size_t i = 0; i < vals.size(); ++i) {
        if (i && !v.IsBit())
            s += ',';
        s += ValueText(v, vals[i]);
    }
    return s;
}

QJsonObject ValuesJson(const Variable& v, const std::vector<int64_t>& vals)
{
    QJsonObject o;
    for (size_t i = 0; i < vals.size(); ++i)
        o.insert(QString::fromStdString(v.ElementName(static_cast<int>(i))), ValueJson(v, vals[i]));
    return o;
}

}  // namespace fxhost

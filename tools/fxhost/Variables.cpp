#include "Variables.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fxhost {

namespace {

constexpr int kBitsPerByte = 8;

// The type a variable text starts with: the longest name that prefixes it,
// so that "D_bit" wins over "D", "SM" over "S", and so on.
const fx::RegisterType* TypeAtStart(const std::string& text)
{
    const fx::RegisterType* best = nullptr;
    for (const fx::RegisterType& t : fx::kRegisterTypes) {
        const size_t n = std::strlen(t.name);
        if (text.compare(0, n, t.name) == 0 && (!best || n > std::strlen(best->name)))
            best = &t;
    }
    return best;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

bool ParseCount(const std::string& s, int* out)
{
    // Nine digits at most keeps atoi within an int, and 999999999 still fits when doubled for
    // register pairs.
    if (s.empty() || s.size() > 9)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    *out = std::atoi(s.c_str());
    // "0" passes the digit test and is refused here.
    return *out > 0;
}

bool ParseInteger(const std::string& s, int64_t* out)
{
    // Decimal, or hexadecimal with 0x; a leading zero does not mean octal.
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    const bool hex = s.size() > i + 1 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X');
    if (s.size() <= i + (hex ? 2 : 0))
        return false;
    const char* p = s.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(p, &end, hex ? 16 : 10);
    if (errno != 0 || end == p || *end != '\0')
        return false;
    *out = v;
    return true;
}

std::string Trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r\n");
    // Text of nothing but blanks has no first character to keep; without this return, substr would
    // be given npos and throw.
    if (a == std::string::npos)
        return std::string();
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

}  // namespace

std::string WrittenNumber(const fx::RegisterType& t, int elem)
{
    char buf[32];
    if (t.kind == ElemKind::DBit)
        std::snprintf(buf, sizeof buf, "%d.%d", elem / BitsPerRegister(), elem % BitsPerRegister());
    else if (t.numberBase == 8)
        std::snprintf(buf, sizeof buf, "%o", static_cast<unsigned>(elem + t.writtenOffset));
    else
        std::snprintf(buf, sizeof buf, "%d", elem + t.writtenOffset);
    return buf;
}

int OnceReadPieces(const Variable& v, int maxUnits)
{
    const long long a = v.elem;
    long long units = v.count;
    long long perPiece = fx::WordsPerFrame(maxUnits);
    switch (v.kind) {
    case ElemKind::Bit:
        units = (a % kBitsPerByte + v.count) / kBitsPerByte + 1;
        perPiece = fx::BitBytesPerFrame(maxUnits);
        break;
    case ElemKind::DBit:
        units = (a % BitsPerRegister() + v.count) / BitsPerRegister() + 1;
        break;
    case ElemKind::Word32:
        perPiece = fx::CountersPerFrame(maxUnits);
        break;
    case ElemKind::Word16:
        break;
    }
    return static_cast<int>((units + perPiece - 1) / perPiece);
}

UnitRange UnitsOf(const Variable& v)
{
    UnitRange r;
    r.area = v.reg->area;
    r.lo = v.elem;
    r.hi = static_cast<long long>(v.elem) + v.count;
    if (v.kind == ElemKind::DBit) {
        r.lo = v.elem / BitsPerRegister();
        r.hi = (static_cast<long long>(v.elem) + v.count - 1) / BitsPerRegister() + 1;
    }
    return r;
}

UnitRange UnitsOfBlock(const QString& type, int regAddr, int regCount)
{
    UnitRange r;
    const fx::RegisterType* t = fx::FindRegisterType(type);
    if (!t || regAddr < 0 || regCount <= 0)
        return r;
    // "D_bit" blocks are in data registers, which "D" blocks share.
    r.area = t->area;
    r.lo = regAddr;
    r.hi = static_cast<long long>(regAddr) + regCount;
    switch (t->kind) {
    case ElemKind::Bit:
        // Whole bytes from the byte of regAddr; the count counts bytes.
        r.lo = regAddr / kBitsPerByte * kBitsPerByte;
        r.hi = r.lo + static_cast<long long>(kBitsPerByte) * regCount;
        break;
    case ElemKind::Word32:
        // The count is the counters plus one.
        r.hi = static_cast<long long>(regAddr) + regCount - 1;
        break;
    case ElemKind::DBit:
    case ElemKind::Word16:
        break;
    }
    return r;
}

std::string Variable::ElementName(int i) const
{
    return type.toStdString() + WrittenNumber(*reg, elem + i);
}

std::string Variable::Label() const
{
    std::string s = ElementName(0);
    if (count != 1)
        s += ":" + std::to_string(count);
    return s;
}

namespace {

// "HEAD[:COUNT]" into the head and v->count (countOverride, the number of
// values a write gives, when above 0); false with *error.
bool SplitCount(const std::string& text, int countOverride, Variable* v, std::string* head, std::string* error)
{
    *head = text;
    std::string countText;
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
        *head = text.substr(0, colon);
        countText = text.substr(colon + 1);
        if (!ParseCount(countText, &v->count)) {
            *error = text + ": the count after ':' must be a whole number from 1";
            return false;
        }
    }
    if (countOverride > 0) {
        if (!countText.empty() && v->count != countOverride) {
            *error = text + ": the count " + countText + " does not match the " + std::to_string(countOverride) +
                     " value(s) given";
            return false;
        }
        v->count = countOverride;
    }
    return true;
}

// A head with no known type: the driver says what it thinks of the name, as
// the editor would.
std::string UnknownTypeMessage(const DriverApi& api, const std::string& text, const std::string& head, int count)
{
    size_t i = 0;
    while (i < head.size() && !(head[i] >= '0' && head[i] <= '9'))
        ++i;
    const std::string name = head.substr(0, i);
    int32_t n = 0;
    QString msg = api.CheckAddrCorrect(Q(name), Q(head.substr(i)), &n, count, 1, 1);
    std::string error = text + ": unknown register type \"" + name + "\"";
    if (!msg.isEmpty())
        error += " (" + msg.toStdString() + ")";
    return error;
}

}  // namespace

bool ParseVariable(const DriverApi& api, const std::string& rawText, int countOverride, Variable* out,
                   std::string* error)
{
    const std::string text = Trim(rawText);
    Variable v;
    v.text = text;
    if (text.empty()) {
        *error = "empty variable";
        return false;
    }
    std::string head;
    if (!SplitCount(text, countOverride, &v, &head, error))
        return false;
    const fx::RegisterType* type = TypeAtStart(head);
    if (!type) {
        *error = UnknownTypeMessage(api, text, head, v.count);
        return false;
    }
    v.reg = type;
    v.type = QLatin1String(type->name);
    v.kind = type->kind;
    v.addrText = Q(head.substr(std::strlen(type->name)));

    const int addrKind = v.IsBit() ? 0 : 1;
    int32_t n = -1;
    const QString msg = api.CheckAddrCorrect(v.type, v.addrText, &n, v.count, 1, addrKind);
    if (!msg.isEmpty()) {
        *error = text + ": " + msg.toStdString();
        return false;
    }
    // The driver accepted the text; its element number must make sense too.
    if (n < 0) {
        *error = text + ": the driver converted the address to " + std::to_string(n);
        return false;
    }
    v.elem = n;
    *out = v;
    return true;
}

std::vector<int64_t> DecodeValues(const Variable& v, const QByteArray& bytes)
{
    std::vector<int64_t> vals;
    vals.reserve(v.count);
    const int per = v.BytesPerElement();
    auto byteAt = [&](int i) -> uint32_t {
        return i < bytes.size() ? static_cast<uint8_t>(bytes.at(i)) : 0u;
    };
    for (int i = 0; i < v.count; ++i) {
        const int o = i * per;
        if (per == 1)
            vals.push_back(byteAt(o));
        else if (per == 2)
            vals.push_back(byteAt(o) | (byteAt(o + 1) << 8));
        else
            vals.push_back(static_cast<int64_t>(byteAt(o) | (byteAt(o + 1) << 8) | (byteAt(o + 2) << 16) |
                                                (byteAt(o + 3) << 24)));
    }
    return vals;
}

std::string WriteRequest::Describe() const
{
    std::string s = var.ElementName(0) + "=";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            s += ",";
        s += std::to_string(values[i]);
    }
    return s;
}

bool ParseWrite(const DriverApi& api, const std::string& varText, const std::string& valueText,
                WriteRequest* out, std::string* error)
{
    const std::string whole = Trim(varText) + "=" + Trim(valueText);
    const std::string list = Trim(valueText);
    if (list.empty()) {
        *error = whole + ": no value given";
        return false;
    }
    // Every comma separates two values: "1," and ",," have empty ones.
    std::vector<int64_t> values;
    for (size_t start = 0;;) {
        const size_t comma = list.find(',', start);
        const std::string item = Trim(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        int64_t x = 0;
        if (!ParseInteger(item, &x)) {
            *error = whole + ": \"" + item + "\" is not a number";
            return false;
        }
        values.push_back(x);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    Variable v;
    if (!ParseVariable(api, varText, static_cast<int>(values.size()), &v, error))
        return false;
    QByteArray bytes;
    for (int64_t x : values) {
        if (v.IsBit()) {
            if (x != 0 && x != 1) {
                *error = whole + ": a bit takes 0 or 1";
                return false;
            }
            bytes.append(static_cast<char>(x));
        } else if (v.kind == ElemKind::Word16) {
            if (x < -32768 || x > 65535) {
                *error = whole + ": a 16-bit register takes -32768..65535";
                return false;
            }
            const uint16_t u = static_cast<uint16_t>(x);
            bytes.append(static_cast<char>(u & 0xFF));
            bytes.append(static_cast<char>(u >> 8));
        } else {
            if (x < -2147483648LL || x > 4294967295LL) {
                *error = whole + ": a 32-bit counter takes -2147483648..4294967295";
                return false;
            }
            const uint32_t u = static_cast<uint32_t>(x);
            for (int k = 0; k < 4; ++k)
                bytes.append(static_cast<char>((u >> (8 * k)) & 0xFF));
        }
    }
    out->var = v;
    out->values = values;
    out->bytes = bytes;
    return true;
}

bool ParseWrite(const DriverApi& api, const std::string& text, WriteRequest* out, std::string* error)
{
    // Splits at the first "="; a later one stays in the value text for ParseValue to judge. Blanks
    // around either half are trimmed further on.
    const size_t eq = text.find('=');
    if (eq == std::string::npos) {
        *error = text + ": a write is VARIABLE=VALUE, e.g. D100=1234";
        return false;
    }
    return ParseWrite(api, text.substr(0, eq), text.substr(eq + 1), out, error);
}

bool ReadVariablesFile(const std::string& path, std::vector<std::string>* texts, std::string* error)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = path + ": is a directory, not a variables file: no variables";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot read the variables file";
        return false;
    }
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        const size_t nul = line.find('\0');
        if (nul != std::string::npos) {
            *error = path + (lineNo == 1 && nul == 0 ? std::string(": starts with a NUL byte")
                                                     : ": line " + std::to_string(lineNo) + " holds a NUL byte") +
                     ": not a text file of variables";
            return false;
        }
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::stringstream ss(line);
        std::string word;
        while (ss >> word)
            texts->push_back(word);
    }
    if (in.bad()) {
        *error = path + ": cannot read the variables file";
        return false;
    }
    return true;
}

}  // namespace fxhost

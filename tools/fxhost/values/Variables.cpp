#include "Variables.h"

#include "AddressHints.h"
#include "Tags.h"

#include <cstdlib>
#include <cstring>

namespace fxhost {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

bool ParseCount(const std::string& s, int* out)
{
    if (s.empty() || s.size() > 9)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    *out = std::atoi(s.c_str());
    return *out > 0;
}

const char kSpace[] = " \t\r\n\v\f";

std::string Trim(const std::string& s)
{
    size_t a = s.find_first_not_of(kSpace);
    if (a == std::string::npos)
        return std::string();
    size_t b = s.find_last_not_of(kSpace);
    return s.substr(a, b - a + 1);
}

// The driver's address check of count elements from the address text.
QString DriverCheck(const DriverApi& api, const Variable& v, int count, int32_t* elem)
{
    return api.CheckAddrCorrect(v.type, v.addrText, elem, count, 1, v.IsBit() ? 0 : 1);
}

// Hints are asked for of a text a user gave, not of a text a hint proposes.
enum class Hints { Given, None };

bool Parse(const DriverApi& api, const std::string& text, int countOverride, Variable* out, std::string* error,
           const std::vector<Variable>* tagged, Hints hints);

// The driver takes text as a variable.
bool Accepted(const DriverApi& api, const std::string& text)
{
    Variable v;
    std::string unused;
    return Parse(api, text, 0, &v, &unused, nullptr, Hints::None);
}

// The hint for a refused head, once the driver takes what it proposes.
std::string CheckedHint(const DriverApi& api, const std::string& head, const std::string& tail)
{
    const AddressGuess g = GuessAddress(head, tail);
    if (g.suggestion.empty() || Accepted(api, g.suggestion))
        return g.hint;
    return g.otherwise;
}

// "M7999:2 runs past M7999, the last M": a first element the driver takes
// and a count that ends past the type's last element.
std::string RunsPastHint(const DriverApi& api, Variable v)
{
    int32_t first = -1;
    if (!DriverCheck(api, v, 1, &first).isEmpty() || first < 0)
        return std::string();
    v.elem = first;
    const int capacity = v.reg->capacity;
    if (first + v.count * v.Stride() <= capacity)
        return std::string();
    const std::string last = v.type.toStdString() + WrittenNumber(*v.reg, capacity - 1);
    std::string hint = v.Label() + " runs past " + last + ", the last " + v.type.toStdString();
    const int most = (capacity - first) / v.Stride();
    if (most >= 2)
        hint += " (from " + v.ElementName(0) + " at most " + v.ElementName(0) + ":" + std::to_string(most) +
                v.suffix + ")";
    return hint;
}

// "HEAD[:COUNT]" into the head and v->count (countOverride when above 0);
// false with *error.
bool SplitCount(const std::string& text, const std::string& addr, int countOverride, Variable* v,
                std::string* head, std::string* error)
{
    *head = addr;
    std::string countText;
    const size_t colon = addr.find(':');
    if (colon != std::string::npos) {
        *head = addr.substr(0, colon);
        countText = addr.substr(colon + 1);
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

// The letters a head names its type with: "32cv" of "32cv200", "speed" of
// "speed100".
std::string TypeWord(const std::string& head)
{
    size_t i = head.find_first_not_of("0123456789");
    while (i < head.size() && !(head[i] >= '0' && head[i] <= '9'))
        ++i;
    return head.substr(0, i);
}

// A head with no known type: the driver says what it thinks of the name, as
// the editor would; where a tag may stand (tagged), that it is no tag either.
std::string UnknownTypeMessage(const DriverApi& api, const std::string& text, const std::string& head,
                               const std::string& tail, int count, const std::vector<Variable>* tagged, Hints hints)
{
    const std::string name = TypeWord(head);
    int32_t n = 0;
    QString msg = api.CheckAddrCorrect(Q(name), Q(head.substr(name.size())), &n, count, 1, 1);
    std::string error = text + ": " + (tagged ? "neither a tag nor a variable: " : "") +
                        "unknown register type \"" + name + "\"";
    if (!msg.isEmpty())
        error += " (" + msg.toStdString() + ")";
    if (hints == Hints::None)
        return error;
    const std::string nearest = tagged ? NearestTag(*tagged, text) : std::string();
    if (!nearest.empty())
        return error + "; the nearest tag is " + nearest;
    const std::string hint = CheckedHint(api, head, tail);
    return hint.empty() ? error : error + "; " + hint;
}

std::string ParseFailure(const DriverApi& api, const Variable& v, const std::string& head, const std::string& tail,
                         const std::string& driverText, Hints hints)
{
    std::string error = v.text + ": " + driverText;
    if (hints == Hints::None)
        return error;
    const std::string hint = CheckedHint(api, head, tail);
    if (!hint.empty())
        return error + "; " + hint;
    if (v.pair && GuessAddress(head, tail).hint.empty())
        error += "; a " + v.suffix + " value takes two registers";
    const std::string past = RunsPastHint(api, v);
    return past.empty() ? error : error + "; " + past;
}

bool Parse(const DriverApi& api, const std::string& text, int countOverride, Variable* out, std::string* error,
           const std::vector<Variable>* tagged, Hints hints)
{
    Variable v;
    v.text = text;
    if (Trim(text).empty()) {
        *error = "empty variable";
        return false;
    }
    if (text.find_first_of(kSpace) != std::string::npos) {
        const std::string trimmed = Trim(text);
        *error = "\"" + text + "\": a variable holds no spaces" +
                 (trimmed.find_first_of(kSpace) == std::string::npos ? "; write " + trimmed : "");
        return false;
    }
    if (const Variable* t = tagged ? FindTag(*tagged, text) : nullptr) {
        *out = *t;
        if (countOverride > 0)
            out->count = countOverride;
        return true;
    }
    const size_t slash = text.find('/');
    const std::string format = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    std::string head;
    if (!SplitCount(text, text.substr(0, slash), countOverride, &v, &head, error))
        return false;
    const std::string tail = text.substr(head.size());
    const fx::RegisterType* type = TypeAtStart(head);
    if (!type) {
        *error = UnknownTypeMessage(api, text, head, tail, v.count, tagged, hints);
        return false;
    }
    v.reg = type;
    v.type = QLatin1String(type->name);
    v.kind = type->kind;
    v.addrText = Q(head.substr(std::strlen(type->name)));
    std::string why;
    if (slash != std::string::npos && format.empty())
        why = "a format follows '/': " + FormatNames();
    else if (format.find(':') != std::string::npos)
        why = "the count comes before the format: " + head + format.substr(format.find(':')) + "/" +
              format.substr(0, format.find(':'));
    else
        ApplyFormat(format, &v, &why);
    if (!why.empty()) {
        *error = text + ": " + why;
        return false;
    }

    // The driver checks every element the values take: a pair takes two.
    int32_t n = -1;
    const QString msg = DriverCheck(api, v, v.count * v.Stride(), &n);
    if (!msg.isEmpty()) {
        *error = ParseFailure(api, v, head, tail, msg.toStdString(), hints);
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

}  // namespace

bool ParseVariable(const DriverApi& api, const std::string& text, int countOverride, Variable* out,
                   std::string* error, const std::vector<Variable>* tagged)
{
    return Parse(api, text, countOverride, out, error, tagged, Hints::Given);
}

std::string WriteRequest::Describe() const
{
    std::string s = var.tag.empty() ? var.Span() : var.tag + " (" + var.Span() + ")";
    s += " = ";
    for (size_t i = 0; i < values.size(); ++i)
        s += (i ? "," : "") + ValueText(var, values[i]);
    return s;
}

namespace {

// "1,5" where a decimal comma may have been meant: two plain numbers.
bool MayBeDecimalComma(const Variable& v, const std::vector<std::string>& items)
{
    if (v.format == ValueFormat::Float)
        return true;
    return items.size() == 2 && !items[0].empty() && !items[1].empty() &&
           items[0].find_first_not_of("+-0123456789") == std::string::npos &&
           items[1].find_first_not_of("0123456789") == std::string::npos;
}

// "D20/f holds 1 value, 2 given (1,5); for two values write D20:2/f=1,5".
std::string TooManyValues(const Variable& v, const std::vector<std::string>& items, const std::string& list)
{
    const int given = static_cast<int>(items.size());
    Variable more = v;
    more.count = given;
    std::string s = v.Name() + " holds " + std::to_string(v.count) + (v.count == 1 ? " value, " : " values, ") +
                    std::to_string(given) + " given (" + list + "); for " + CountWord(given) + " values write " +
                    more.Label() + "=" + list;
    if (MayBeDecimalComma(v, items))
        s += "; the decimal point is '.'";
    return s;
}

}  // namespace

bool ParseWrite(const DriverApi& api, const std::string& varText, const std::string& valueText, WriteRequest* out,
                std::string* error, const std::vector<Variable>* tagged)
{
    const std::string whole = varText + "=" + Trim(valueText);
    const std::string list = Trim(valueText);
    if (list.empty()) {
        *error = whole + ": no value given";
        return false;
    }
    // Every comma separates two values: "1," and ",," have empty ones.
    std::vector<std::string> items;
    for (size_t start = 0;;) {
        const size_t comma = list.find(',', start);
        items.push_back(Trim(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    Variable v;
    if (!ParseVariable(api, varText, 0, &v, error, tagged))
        return false;
    // An empty value is a slip of its own, whatever the count: "1," is no
    // second value.
    int64_t unused = 0;
    for (const std::string& item : items)
        if (item.empty() && !ParseValue(v, item, &unused, error)) {
            *error = whole + ": " + *error;
            return false;
        }
    const int given = static_cast<int>(items.size());
    if (given > v.count) {
        *error = whole + ": " + TooManyValues(v, items, list);
        return false;
    }
    if (given < v.count) {
        *error = whole + ": " + v.Name() + " holds " + std::to_string(v.count) + " values, " +
                 std::to_string(given) + " given: a write gives every one";
        return false;
    }
    std::vector<int64_t> values;
    QByteArray bytes;
    for (const std::string& item : items) {
        int64_t x = 0;
        if (!ParseValue(v, item, &x, error)) {
            *error = whole + ": " + *error;
            return false;
        }
        values.push_back(x);
        bytes += EncodeValue(v, x);
    }
    out->var = v;
    out->values = values;
    out->bytes = bytes;
    return true;
}

bool ParseWrite(const DriverApi& api, const std::string& text, WriteRequest* out, std::string* error,
                const std::vector<Variable>* tagged)
{
    const size_t eq = text.find('=');
    if (eq == std::string::npos) {
        *error = text + ": a write is VARIABLE=VALUE, e.g. D100=1234";
        return false;
    }
    return ParseWrite(api, text.substr(0, eq), text.substr(eq + 1), out, error, tagged);
}

}  // namespace fxhost

#include "Variables.h"

#include "AddressHints.h"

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

std::string Trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return std::string();
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// "text: message; hint", or without the hint when there is none.
std::string WithHint(const std::string& message, const std::string& head)
{
    const std::string hint = AddressHint(head);
    return hint.empty() ? message : message + "; " + hint;
}

// "HEAD[:COUNT]" into the head and v->count (countOverride, the number of
// values a write gives, when above 0); false with *error.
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
    return WithHint(error, head);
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
    const size_t slash = text.find('/');
    const std::string format = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    std::string head;
    if (!SplitCount(text, text.substr(0, slash), countOverride, &v, &head, error))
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
    const int addrKind = v.IsBit() ? 0 : 1;
    int32_t n = -1;
    const QString msg = api.CheckAddrCorrect(v.type, v.addrText, &n, v.count * v.Stride(), 1, addrKind);
    if (!msg.isEmpty()) {
        *error = WithHint(text + ": " + msg.toStdString(), head);
        if (v.pair && AddressHint(head).empty())
            *error += "; a " + v.suffix + " value takes two registers";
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

std::string WriteRequest::Describe() const
{
    std::string s = var.ElementName(0) + var.suffix + "=";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            s += ",";
        s += ValueText(var, values[i]);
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
    std::vector<std::string> items;
    for (size_t start = 0;;) {
        const size_t comma = list.find(',', start);
        items.push_back(Trim(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    Variable v;
    if (!ParseVariable(api, varText, static_cast<int>(items.size()), &v, error))
        return false;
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

bool ParseWrite(const DriverApi& api, const std::string& text, WriteRequest* out, std::string* error)
{
    const size_t eq = text.find('=');
    if (eq == std::string::npos) {
        *error = text + ": a write is VARIABLE=VALUE, e.g. D100=1234";
        return false;
    }
    return ParseWrite(api, text.substr(0, eq), text.substr(eq + 1), out, error);
}

}  // namespace fxhost

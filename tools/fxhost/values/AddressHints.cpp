#include "AddressHints.h"

#include "Variable.h"

#include <cstring>

namespace fxhost {

namespace {

// What the types a family shares its numbers with are.
const char* Meaning(fx::RegId id)
{
    switch (id) {
    case fx::RegId::M: return "the auxiliary relays";
    case fx::RegId::SM: return "the special relays";
    case fx::RegId::D: return "the data registers";
    case fx::RegId::SD: return "the special data registers";
    case fx::RegId::CV: return "the 16-bit counters";
    case fx::RegId::CV32: return "the 32-bit counters";
    default: return "";
    }
}

bool EndsWith(const char* s, const char* tail)
{
    const size_t n = std::strlen(s), m = std::strlen(tail);
    return n > m && std::strcmp(s + n - m, tail) == 0;
}

bool AllDigits(const std::string& s, size_t maxLen, const char* digits = "0123456789")
{
    return !s.empty() && s.size() <= maxLen && s.find_first_not_of(digits) == std::string::npos;
}

// "X and Y": the types numbered in octal.
std::string OctalTypes()
{
    std::string names;
    int left = 0;
    for (const fx::RegisterType& t : fx::kRegisterTypes)
        left += t.numberBase == 8;
    for (const fx::RegisterType& t : fx::kRegisterTypes) {
        if (t.numberBase != 8)
            continue;
        --left;
        names += t.name + std::string(left == 0 ? "" : left == 1 ? " and " : ", ");
    }
    return names;
}

// A family shares a name: SD and D, SM and M, 32CV and CV.
bool SameFamily(const fx::RegisterType& a, const fx::RegisterType& b)
{
    return &a != &b && (EndsWith(a.name, b.name) || EndsWith(b.name, a.name));
}

// D8000 -> SD8000, 32CV199 -> CV199: a number outside t's written range
// that another type of its family holds.
AddressGuess FamilyGuess(const fx::RegisterType& t, const std::string& number)
{
    if (!AllDigits(number, 6))
        return {};
    const int n = std::stoi(number);
    if (n >= t.writtenOffset && n < t.writtenLimit)
        return {};
    for (const fx::RegisterType& b : fx::kRegisterTypes) {
        if (!SameFamily(t, b) || n < b.writtenOffset || n >= b.writtenLimit)
            continue;
        const std::string meaning = Meaning(b.id);
        const std::string head = b.name + number;
        return {"use " + head + " (" + (meaning.empty() ? "" : meaning + " ") + b.name + WrittenNumber(b, 0) +
                    ".." + b.name + b.limitText + ")",
                head, ""};
    }
    return {};
}

// The format part of a tail (":11/h" -> "/h").
std::string FormatOf(const std::string& tail)
{
    const size_t slash = tail.find('/');
    return slash == std::string::npos ? std::string() : tail.substr(slash);
}

// D100..D110 or D100-D110 -> D100:11: a range written as its two ends.
AddressGuess RangeGuess(const fx::RegisterType& t, const std::string& number, const std::string& tail)
{
    size_t sep = number.find("..");
    size_t after = sep + 2;
    if (sep == std::string::npos) {
        sep = number.find('-');
        after = sep + 1;
    }
    if (sep == std::string::npos || t.kind == ElemKind::DBit)
        return {};
    const char* digits = t.numberBase == 8 ? "01234567" : "0123456789";
    const std::string first = number.substr(0, sep);
    std::string last = number.substr(after);
    if (last.compare(0, std::strlen(t.name), t.name) == 0)
        last.erase(0, std::strlen(t.name));
    if (!AllDigits(first, 6, digits) || !AllDigits(last, 6, digits))
        return {};
    const long lo = std::stol(first, nullptr, t.numberBase);
    const long hi = std::stol(last, nullptr, t.numberBase);
    if (hi < lo)
        return {};
    const std::string suggestion = t.name + first + ":" + std::to_string(hi - lo + 1) + FormatOf(tail);
    return {"use " + suggestion, suggestion, ""};
}

// D100.3 -> D_bit100.3: a bit of a data register has a type of its own.
AddressGuess BitGuess(const fx::RegisterType& t, const std::string& number, const std::string& tail)
{
    if (t.kind == ElemKind::DBit || number.find('.') == std::string::npos)
        return {};
    for (const fx::RegisterType& b : fx::kRegisterTypes)
        if (b.kind == ElemKind::DBit && b.area == t.area) {
            const std::string head = b.name + number;
            return {"use " + head, head + tail, ""};
        }
    return {};
}

}  // namespace

std::string TypeNames()
{
    std::string names;
    for (const fx::RegisterType& t : fx::kRegisterTypes)
        names += (names.empty() ? "" : " ") + std::string(t.name);
    return names;
}

AddressGuess GuessAddress(const std::string& head, const std::string& tail)
{
    const std::string types = "the register types are " + TypeNames();
    const fx::RegisterType* t = TypeAtStart(head);
    if (!t) {
        const fx::RegisterType* any = TypeAtStart(head, true);
        if (!any)
            return {types, "", ""};
        const std::string written = any->name + head.substr(std::strlen(any->name)) + tail;
        return {"write " + written + " (type names are case-sensitive)", written, types};
    }
    const std::string number = head.substr(std::strlen(t->name));
    for (const AddressGuess& g : {RangeGuess(*t, number, tail), BitGuess(*t, number, tail)})
        if (!g.hint.empty())
            return g;
    if (t->numberBase == 8 && number.find_first_of("89") != std::string::npos)
        return {OctalTypes() + " addresses are octal: " + t->name + "7 is followed by " + t->name + "10", "", ""};
    return FamilyGuess(*t, number);
}

}  // namespace fxhost

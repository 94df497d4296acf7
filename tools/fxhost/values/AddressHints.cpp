#include "AddressHints.h"

#include "Variable.h"

#include <cstring>

namespace fxhost {

namespace {

// What the types another type's numbers run on into are.
const char* Meaning(fx::RegId id)
{
    switch (id) {
    case fx::RegId::SM: return "the special relays";
    case fx::RegId::SD: return "the special data registers";
    case fx::RegId::CV32: return "the 32-bit counters";
    default: return "";
    }
}

bool EndsWith(const char* s, const char* tail)
{
    const size_t n = std::strlen(s), m = std::strlen(tail);
    return n > m && std::strcmp(s + n - m, tail) == 0;
}

bool AllDigits(const std::string& s, size_t maxLen)
{
    return !s.empty() && s.size() <= maxLen && s.find_first_not_of("0123456789") == std::string::npos;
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

// D8000 -> SD8000: a number outside t's written range that a type named
// like t with a prefix (SD, SM, 32CV) holds.
std::string FamilyHint(const fx::RegisterType& t, const std::string& number)
{
    if (!AllDigits(number, 6))
        return std::string();
    const int n = std::stoi(number);
    if (n >= t.writtenOffset && n < t.writtenLimit)
        return std::string();
    for (const fx::RegisterType& b : fx::kRegisterTypes) {
        if (&b == &t || !EndsWith(b.name, t.name) || n < b.writtenOffset || n >= b.writtenLimit)
            continue;
        const std::string meaning = Meaning(b.id);
        return "use " + std::string(b.name) + number + " (" + (meaning.empty() ? "" : meaning + " ") + b.name +
               WrittenNumber(b, 0) + ".." + b.name + b.limitText + ")";
    }
    return std::string();
}

}  // namespace

std::string TypeNames()
{
    std::string names;
    for (const fx::RegisterType& t : fx::kRegisterTypes)
        names += (names.empty() ? "" : " ") + std::string(t.name);
    return names;
}

std::string AddressHint(const std::string& head)
{
    const fx::RegisterType* t = TypeAtStart(head);
    if (!t) {
        const fx::RegisterType* any = TypeAtStart(head, true);
        if (any)
            return "write " + std::string(any->name) + head.substr(std::strlen(any->name)) +
                   " (type names are case-sensitive)";
        return "the register types are " + TypeNames();
    }
    const std::string number = head.substr(std::strlen(t->name));
    if (t->numberBase == 8 && number.find_first_of("89") != std::string::npos)
        return OctalTypes() + " addresses are octal: " + t->name + "7 is followed by " + t->name + "10";
    return FamilyHint(*t, number);
}

}  // namespace fxhost

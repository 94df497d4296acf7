#include "Variable.h"

#include "common/BlockForm.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace fxhost {

namespace {

bool StartsWith(const std::string& text, const char* name, bool anyCase)
{
    const size_t n = std::strlen(name);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char a = static_cast<unsigned char>(text[i]);
        const unsigned char b = static_cast<unsigned char>(name[i]);
        if (a != b && !(anyCase && std::toupper(a) == std::toupper(b)))
            return false;
    }
    return true;
}

}  // namespace

const fx::RegisterType* TypeAtStart(const std::string& text, bool anyCase)
{
    const fx::RegisterType* best = nullptr;
    for (const fx::RegisterType& t : fx::kRegisterTypes)
        if (StartsWith(text, t.name, anyCase) && (!best || std::strlen(t.name) > std::strlen(best->name)))
            best = &t;
    return best;
}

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

std::string Variable::ElementName(int i) const
{
    return type.toStdString() + WrittenNumber(*reg, elem + i * Stride());
}

std::string Variable::Label() const
{
    std::string s = ElementName(0);
    if (count != 1)
        s += ":" + std::to_string(count);
    return s + suffix;
}

std::string Variable::Span() const
{
    const int last = elem + count * Stride() - 1;
    if (last == elem)
        return ElementName(0);
    return ElementName(0) + ".." + type.toStdString() + WrittenNumber(*reg, last);
}

int64_t Variable::ValueOf(uint32_t pattern) const
{
    if (IsBit())
        return pattern;
    if (format != ValueFormat::Signed)
        return ValueBits() == 32 ? pattern : (pattern & 0xFFFFu);
    return ValueBits() == 32 ? static_cast<int64_t>(static_cast<int32_t>(pattern))
                             : static_cast<int64_t>(static_cast<int16_t>(pattern & 0xFFFFu));
}

uint32_t Variable::PatternOf(int64_t value) const
{
    const uint32_t u = static_cast<uint32_t>(value);
    return ValueBits() == 32 || IsBit() ? u : (u & 0xFFFFu);
}

std::vector<int64_t> DecodeValues(const Variable& v, const QByteArray& bytes)
{
    std::vector<int64_t> vals;
    vals.reserve(v.count);
    const int per = v.BytesPerElement();
    for (int i = 0; i < v.count; ++i) {
        uint32_t pattern = 0;
        for (int k = per - 1; k >= 0; --k) {
            const int at = i * per + k;
            pattern = (pattern << 8) | (at < bytes.size() ? static_cast<uint8_t>(bytes.at(at)) : 0u);
        }
        vals.push_back(v.ValueOf(pattern));
    }
    return vals;
}

QByteArray EncodeValue(const Variable& v, int64_t value)
{
    const uint32_t pattern = v.PatternOf(value);
    QByteArray bytes;
    for (int k = 0; k < v.BytesPerElement(); ++k)
        bytes.append(static_cast<char>((pattern >> (8 * k)) & 0xFF));
    return bytes;
}

int OnceReadPieces(const Variable& v, int maxUnits)
{
    const fx::RegisterType& t = *v.reg;
    const long long units = fx::ReadReach(t, v.elem, fx::CountInElements(&t, v.RegCount())).units;
    return fx::CeilDiv(units, fx::UnitsPerFrame(t, maxUnits));
}

UnitRange UnitsOf(const Variable& v)
{
    const fx::RegisterType& t = *v.reg;
    // Bit types count bits here, not the bytes their blocks are read in.
    const fx::UnitRun u = fx::BlocksOfBytes(t) ? fx::UnitRun{v.elem, v.count}
                                               : fx::ExactUnits(t, v.elem, v.count * v.Stride());
    UnitRange r;
    r.area = t.area;
    r.lo = u.first;
    r.hi = u.first + u.units;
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
    r.lo = fx::AddrOfUnit(*t, static_cast<int>(fx::UnitOfAddr(*t, regAddr)));
    r.hi = r.lo + fx::AddrOfUnit(*t, static_cast<int>(fx::UnitsOfCount(*t, regCount)));
    return r;
}

}  // namespace fxhost

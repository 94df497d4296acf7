#include "RegisterTable.h"

namespace fx {

// Device addresses of the FX link protocol. Bit devices: the byte address of
// element 0 for block reads; the force bit address is 8 x that byte address
// (inputs X are never forced). Word devices: the byte address of element 0.
const RegisterType kRegisterTypes[13] = {
    {RegId::X, "X", ElemKind::Bit, AreaId::X, 0, 0x0080, -1, 256, 8, 0, 256, "377"},
    {RegId::Y, "Y", ElemKind::Bit, AreaId::Y, 1, 0x00A0, 0x0500, 256, 8, 0, 256, "377"},
    {RegId::M, "M", ElemKind::Bit, AreaId::M, 2, 0x0100, 0x0800, 8000, 10, 0, 8000, "7999"},
    {RegId::SM, "SM", ElemKind::Bit, AreaId::SM, 3, 0x01E0, 0x0F00, 256, 10, 8000, 8256, "8255"},
    {RegId::S, "S", ElemKind::Bit, AreaId::S, 4, 0x0000, 0x0000, 1000, 10, 0, 1000, "999"},
    {RegId::T, "T", ElemKind::Bit, AreaId::T, 5, 0x00C0, 0x0600, 256, 10, 0, 256, "255"},
    {RegId::C, "C", ElemKind::Bit, AreaId::C, 6, 0x01C0, 0x0E00, 256, 10, 0, 256, "255"},
    {RegId::D, "D", ElemKind::Word16, AreaId::D, 7, 0x1000, -1, 8000, 10, 0, 8000, "7999"},
    {RegId::SD, "SD", ElemKind::Word16, AreaId::SD, 8, 0x0E00, -1, 256, 10, 8000, 8256, "8255"},
    {RegId::TV, "TV", ElemKind::Word16, AreaId::TV, 9, 0x0800, -1, 256, 10, 0, 256, "255"},
    {RegId::CV, "CV", ElemKind::Word16, AreaId::CV, 10, 0x0A00, -1, 200, 10, 0, 200, "199"},
    {RegId::CV32, "32CV", ElemKind::Word32, AreaId::CV32, 11, 0x0C00, -1, 56, 10, 200, 256, "255"},
    {RegId::DBit, "D_bit", ElemKind::DBit, AreaId::D, 7, 0x1000, -1, 128000, 10, 0, 128000, "7999.15"},
};

// Exact, case-sensitive match. Every request and every reply looks its type
// up, so the names are told apart by length and characters rather than by
// comparing against each in turn.
const RegisterType* FindRegisterType(const QString& name)
{
    const QChar* c = name.constData();
    auto is = [](QChar ch, char want) { return ch.unicode() == static_cast<ushort>(want); };
    auto type = [](RegId id) { return &kRegisterTypes[static_cast<int>(id)]; };
    switch (name.size()) {
    case 1:
        switch (c[0].unicode()) {
        case 'X': return type(RegId::X);
        case 'Y': return type(RegId::Y);
        case 'M': return type(RegId::M);
        case 'S': return type(RegId::S);
        case 'T': return type(RegId::T);
        case 'C': return type(RegId::C);
        case 'D': return type(RegId::D);
        default: return nullptr;
        }
    case 2:
        if (is(c[0], 'S') && is(c[1], 'M')) return type(RegId::SM);
        if (is(c[0], 'S') && is(c[1], 'D')) return type(RegId::SD);
        if (is(c[0], 'T') && is(c[1], 'V')) return type(RegId::TV);
        if (is(c[0], 'C') && is(c[1], 'V')) return type(RegId::CV);
        return nullptr;
    case 4:
        return name == QLatin1String("32CV") ? type(RegId::CV32) : nullptr;
    case 5:
        return name == QLatin1String("D_bit") ? type(RegId::DBit) : nullptr;
    default:
        return nullptr;
    }
}

}  // namespace fx

#include "Formats.h"

#include <QJsonDocument>

namespace fxhost {

namespace {

// Signed view of a 32-bit counter, as a counter of the controller counts.
long long Signed32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

}  // namespace

std::string ValueText(const Variable& v, int64_t value)
{
    if (v.IsBit())
        return value ? "1" : "0";
    return std::to_string(v.kind == ElemKind::Word32 ? Signed32(value) : value);
}

QJsonValue ValueJson(const Variable&, int64_t value)
{
    return static_cast<double>(value);
}

std::string JoinValues(const Variable& v, const std::vector<int64_t>& vals)
{
    std::string s;
    for (size_t i = 0; i < vals.size(); ++i) {
        // Bits run together, as in 0110, since each is one character; words need the comma to be
        // told apart.
        if (i && !v.IsBit())
            s += ',';
        s += ValueText(v, vals[i]);
    }
    return s;
}

// Each value is keyed by its element's name, so the position in vals has to match the element's
// index in the variable.
QJsonObject ValuesJson(const Variable& v, const std::vector<int64_t>& vals)
{
    QJsonObject o;
    for (size_t i = 0; i < vals.size(); ++i)
        o.insert(QString::fromStdString(v.ElementName(static_cast<int>(i))), ValueJson(v, vals[i]));
    return o;
}

std::string JsonText(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace fxhost

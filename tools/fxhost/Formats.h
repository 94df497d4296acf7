// How a variable's values are shown and written back: one home for the text
// and the JSON of a value, so that the table, the plain lines, JSON, the trace
// and the write echo always agree.
#ifndef FXHOST_FORMATS_H
#define FXHOST_FORMATS_H

#include "Variables.h"

#include <QJsonObject>
#include <QJsonValue>
#include <cstdint>
#include <string>
#include <vector>

namespace fxhost {

// One value of a variable (as DecodeValues gives it) as shown.
std::string ValueText(const Variable& v, int64_t value);
// The same value in JSON.
QJsonValue ValueJson(const Variable& v, int64_t value);

// "1,2,3" for words, "0110" for bits: the values of v as plain lines show them.
std::string JoinValues(const Variable& v, const std::vector<int64_t>& vals);
// {"D100":1,"D101":2}: the values of v by element name.
QJsonObject ValuesJson(const Variable& v, const std::vector<int64_t>& vals);
// Compact JSON text of an object, for one JSON line.
std::string JsonText(const QJsonObject& o);

}  // namespace fxhost

#endif

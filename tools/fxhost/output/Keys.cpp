#include "Keys.h"

#include <map>

namespace fxhost {

std::string ElementKey(const Variable& v, int i) { return v.ElementName(i) + v.suffix; }

std::vector<std::string> CsvColumns(const std::vector<Variable>& vars)
{
    std::vector<std::string> columns;
    for (const Variable& v : vars) {
        for (int i = 0; i < v.count; ++i) {
            const std::string key = ElementKey(v, i);
            if (v.tag.empty())
                columns.push_back(key);
            else
                columns.push_back((v.count == 1 ? v.tag : v.tag + "[" + std::to_string(i) + "]") + " (" + key + ")");
        }
        columns.push_back(v.Name() + " age_ms");
        columns.push_back(v.Name() + " stale");
    }
    std::map<std::string, int> seen;
    for (std::string& c : columns) {
        const int n = ++seen[c];
        if (n > 1)
            c += " #" + std::to_string(n);
    }
    return columns;
}

std::string OverlapText(const std::vector<Variable>& vars)
{
    std::string text;
    for (size_t a = 0; a < vars.size(); ++a) {
        const UnitRange ra = UnitsOf(vars[a]);
        for (size_t b = a + 1; b < vars.size(); ++b) {
            // A bit of D100 read as D_bit100.3 beside D100 is meant; D0 beside
            // D0:2 or D0/h is a repeat.
            if (vars[a].type != vars[b].type || !ra.Overlaps(UnitsOf(vars[b])))
                continue;
            text += (text.empty() ? "" : ", ") + vars[a].Name() + " and " + vars[b].Name();
        }
    }
    return text;
}

}  // namespace fxhost

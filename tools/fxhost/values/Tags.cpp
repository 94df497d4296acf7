#include "Tags.h"

#include <algorithm>
#include <cctype>

namespace fxhost {

namespace {

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Letters added, dropped or changed to make a of b.
size_t Edits(const std::string& a, const std::string& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

}  // namespace

const Variable* FindTag(const std::vector<Variable>& vars, const std::string& word)
{
    for (const Variable& v : vars)
        if (!v.tag.empty() && v.tag == word)
            return &v;
    return nullptr;
}

std::string NearestTag(const std::vector<Variable>& vars, const std::string& word)
{
    // A word of one or two letters is near every short tag: only its case
    // may differ.
    const size_t most = word.size() <= 2 ? 0 : 2;
    std::string best;
    size_t bestEdits = most + 1;
    for (const Variable& v : vars) {
        if (v.tag.empty())
            continue;
        const size_t e = Lower(v.tag) == Lower(word) ? 0 : Edits(Lower(v.tag), Lower(word));
        if (e < bestEdits) {
            best = v.tag;
            bestEdits = e;
        }
    }
    return best;
}

}  // namespace fxhost

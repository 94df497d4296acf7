#include "TableLines.h"

#include "Formats.h"
#include "RunControl.h"
#include "Texts.h"

#include <algorithm>

namespace fxhost {

namespace table {

using Style = TableView::Style;
using Line = TableView::Line;

int Width(const Line& l)
{
    size_t n = 0;
    for (const auto& p : l)
        n += p.text.size();
    return static_cast<int>(n);
}

std::vector<Line> Fold(const std::string& text, int width, size_t maxLines, Style style)
{
    std::vector<Line> out;
    std::string rest = text;
    const size_t w = static_cast<size_t>(std::max(width, 2));
    while (!rest.empty() && out.size() < maxLines) {
        if (rest.size() <= w) {
            out.push_back({{rest, style}});
            break;
        }
        if (out.size() + 1 == maxLines) {
            out.push_back({{rest.substr(0, w - 1) + kCutMarker, style}});
            break;
        }
        size_t cut = rest.rfind(' ', w);
        if (cut == std::string::npos || cut < w / 2)
            cut = w;
        out.push_back({{rest.substr(0, cut), style}});
        rest = rest.substr(std::min(rest.size(), cut + (rest[cut] == ' ' ? 1 : 0)));
    }
    return out;
}

}  // namespace table

namespace {

using Style = TableView::Style;
using Line = TableView::Line;
using table::Fold;
using table::kCutMarker;
using table::Width;

// The name column of the table.
constexpr int kNameWidth = 20;
// A value is stale when it is older than this many cycles, and this long.
constexpr double kStaleCycles = 3;
constexpr double kStaleLeastMs = 2000;

std::string PadLeft(const std::string& s, size_t w) { return s.size() >= w ? s : std::string(w - s.size(), ' ') + s; }
std::string PadRight(const std::string& s, size_t w)
{
    if (s.size() > w)
        return s.substr(0, w - 1) + kCutMarker;
    return s + std::string(w - s.size(), ' ');
}

}  // namespace

std::vector<Line> TableView::StatusLines(const Shown& shown, int width) const
{
    std::vector<Line> out = Fold(header_, width, 1);
    if (!shown.last) {
        out.push_back({{"waiting for the first poll cycle ...", Style::Dim}});
        return out;
    }
    const CycleReport& last = *shown.last;
    for (Line& l : Fold(CycleStatusText(last), width, 2))
        out.push_back(std::move(l));
    for (Line& l : Fold(LineStateText(last), width, 3, last.failedBlocks ? Style::Failing : Style::Normal))
        out.push_back(std::move(l));
    return out;
}

// Each variable as rows of values that fit the width, its age on its first
// row; the values of a long one folded onto the rows after it.
std::vector<Line> TableView::TableLines(const Shown& shown, int width) const
{
    static const CycleReport kNone;
    const CycleReport& last = shown.last ? *shown.last : kNone;
    const CycleReport& previous = shown.previous ? *shown.previous : kNone;
    std::vector<Line> out;
    const double sinceMs = shown.last ? 1000.0 * Seconds(Clock::now() - shown.lastAt) : 0;
    for (size_t vi = 0; vi < vars_.size(); ++vi) {
        const Variable& v = vars_[vi];
        const std::vector<int64_t>* vals = vi < last.values.size() ? &last.values[vi] : nullptr;
        const std::vector<int64_t>* prev =
            vi < previous.values.size() && !previous.NeverRead(vi) ? &previous.values[vi] : nullptr;
        const bool never = !vals || last.NeverRead(vi);
        const double age = never ? -1 : last.agesMs[vi] + sinceMs;
        const bool failing = vals && vi < last.failing.size() && last.failing[vi];
        const bool stale = !never && age > std::max(kStaleLeastMs, kStaleCycles * std::max(periodMs_, last.wallMs));
        const Style rowStyle = failing ? Style::Failing : stale ? Style::Stale : Style::Normal;
        std::vector<std::string> texts;
        size_t colW = 1;
        for (int i = 0; i < v.count; ++i) {
            const bool have = !never && i < static_cast<int>(vals->size());
            texts.push_back(have ? ValueText(v, (*vals)[static_cast<size_t>(i)]) : std::string(kNeverRead));
            colW = std::max(colW, texts.back().size());
        }
        const std::string ageText = PadLeft(AgeText(age), 11);
        const int avail = width - 2 - kNameWidth - 1 - static_cast<int>(ageText.size());
        int perRow = std::max(1, avail / static_cast<int>(colW + 1));
        perRow = std::min(perRow, v.IsBit() ? 16 : 8);
        for (int first = 0; first < v.count; first += perRow) {
            const int last = std::min(v.count, first + perRow) - 1;
            std::string name = v.ElementName(first) + (last > first ? ".." + v.ElementName(last) : "");
            if (first == 0 && !v.tag.empty())
                name = v.tag + " " + name;
            Line row = {{failing ? "! " : stale ? "~ " : "  ", rowStyle}, {PadRight(name, kNameWidth), rowStyle}};
            for (int i = first; i <= last; ++i) {
                const auto k = static_cast<size_t>(i);
                const bool changed = !never && prev && k < prev->size() && k < vals->size() && (*prev)[k] != (*vals)[k];
                row.push_back({" " + PadLeft(texts[k], colW), changed ? Style::Changed : rowStyle});
            }
            // The ages in a column of their own at the right.
            if (first == 0)
                row.push_back({std::string(static_cast<size_t>(std::max(1, width - 1 - static_cast<int>(ageText.size()) -
                                                                            Width(row))),
                                           ' ') + ageText,
                               Style::Dim});
            out.push_back(std::move(row));
        }
    }
    return out;
}

}  // namespace fxhost

#include "TableLines.h"

#include "Formats.h"
#include "Printf.h"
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

std::vector<std::string> Wrap(const std::string& text, int width)
{
    const size_t w = static_cast<size_t>(std::max(width, 1));
    std::vector<std::string> out;
    size_t from = 0;
    do {
        const size_t nl = text.find('\n', from);
        std::string rest = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
        from = nl == std::string::npos ? text.size() + 1 : nl + 1;
        while (rest.size() > w) {
            // The last space that leaves the line within the width; a word
            // longer than the width is broken at it.
            const size_t space = rest.rfind(' ', w);
            const size_t end = space == std::string::npos ? 0 : rest.find_last_not_of(' ', space);
            if (space == std::string::npos || end == std::string::npos) {
                out.push_back(rest.substr(0, w));
                rest.erase(0, w);
                continue;
            }
            out.push_back(rest.substr(0, end + 1));
            rest.erase(0, std::min(rest.size(), rest.find_first_not_of(' ', space)));
        }
        out.push_back(rest);
    } while (from <= text.size());
    return out;
}

std::vector<Line> Fold(const std::string& text, int width, size_t maxLines, Style style)
{
    std::vector<std::string> wrapped = Wrap(text, width);
    const bool cut = wrapped.size() > maxLines;
    wrapped.resize(std::min(wrapped.size(), maxLines));
    if (cut && !wrapped.empty()) {
        std::string& last = wrapped.back();
        last = last.substr(0, static_cast<size_t>(std::max(width, 2) - 1)) + kCutMarker;
    }
    std::vector<Line> out;
    for (std::string& l : wrapped)
        out.push_back({{std::move(l), style}});
    return out;
}

std::string FitHeader(const std::string& header, int width)
{
    const size_t w = static_cast<size_t>(std::max(width, 1));
    std::string out;
    std::string gap;  // the spaces before the field at `at`, as written
    for (size_t at = header.find_first_not_of(' '); at != std::string::npos;) {
        const size_t end = std::min(header.size(), header.find("  ", at));
        const std::string field = header.substr(at, end - at);
        if (out.empty())
            out = Wrap(field, width).front();
        else if (out.size() + gap.size() + field.size() <= w)
            out += gap + field;
        at = header.find_first_not_of(' ', end);
        gap = at == std::string::npos ? std::string() : header.substr(end, at - end);
    }
    return out;
}

MessageArea LatestMessages(const std::deque<TableView::Logged>& log, int width, int rows)
{
    MessageArea area;
    std::vector<std::vector<std::string>> shown;  // newest first
    int left = std::max(rows, 0);
    for (auto it = log.rbegin(); it != log.rend() && left > 0; ++it) {
        std::vector<std::string> lines = Wrap(it->text, width);
        if (static_cast<int>(lines.size()) > left) {
            if (!shown.empty())
                break;
            // Never cut in a line: what does not fit is in the log.
            lines.resize(static_cast<size_t>(left - 1));
            lines.push_back(Printf("... the whole message in the log: %s", kLogKeys));
        }
        left -= static_cast<int>(lines.size());
        shown.push_back(std::move(lines));
    }
    area.hidden = log.size() - shown.size();
    for (auto it = shown.rbegin(); it != shown.rend(); ++it)
        for (std::string& l : *it)
            area.text.push_back({{std::move(l), Style::Normal}});
    return area;
}

std::vector<Line> LogLines(const std::deque<TableView::Logged>& log, int width)
{
    std::vector<Line> out;
    for (const TableView::Logged& m : log) {
        const std::string stamp = m.stamp + " ";
        const int room = width - static_cast<int>(stamp.size());
        if (room < 20) {
            for (std::string& l : Wrap(stamp + m.text, width))
                out.push_back({{std::move(l), Style::Normal}});
            continue;
        }
        const std::vector<std::string> lines = Wrap(m.text, room);
        for (size_t i = 0; i < lines.size(); ++i)
            out.push_back({{i == 0 ? stamp : std::string(stamp.size(), ' '), Style::Dim}, {lines[i], Style::Normal}});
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

// The name column is as wide as the widest name, up to a third of the width.
constexpr int kLeastNameWidth = 4;
constexpr int kAgeWidth = 11;  // "never read", "12345 ms"
// The ages stand beside each variable's values, at the next of these stops,
// so that the ages of variables alike line up.
constexpr int kAgeStop = 16;
// Values a row takes at most, for words and for bits.
constexpr int kWordsPerRow = 8;
constexpr int kBitsPerRow = 16;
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

std::string RowName(const Variable& v, int first, int last)
{
    std::string name = v.ElementName(first) + (last > first ? ".." + v.ElementName(last) : "");
    return first == 0 && !v.tag.empty() ? v.tag + " " + name : name;
}

// The bit pattern beside a value, for words whose text does not show it
// already: a hex word is its pattern, and BCD digits are its hex digits.
bool HexBeside(const Variable& v)
{
    return !v.IsBit() && v.format != ValueFormat::Hex && v.format != ValueFormat::Bcd;
}

// One variable's cells as a row shows them.
struct Cells {
    std::vector<std::string> values, hexes;  // hexes empty: no pattern beside
    size_t valueW = 1, hexW = 0;
    int perRow = 1;
    // With the pattern beside, three spaces keep one cell from the next.
    std::string Gap(bool first) const { return first || hexes.empty() ? " " : "   "; }
};

}  // namespace

int TableView::StatusRows(int width) { return 1 + 2 + (width < 120 ? 3 : 2); }

// The same number of lines whatever the cycle says, so that the rows below
// stay where they are when a block fails: the header, the cycle's counts
// and the line's state, each cut to its lines.
std::vector<Line> TableView::StatusLines(const Shown& shown, int width) const
{
    const int rows = StatusRows(width);
    std::vector<Line> out = {{{table::FitHeader(header_, width), Style::Normal}}};
    if (!shown.last) {
        out.push_back({{"waiting for the first poll cycle ...", Style::Dim}});
    } else {
        for (Line& l : Fold(CycleStatusText(*shown.last), width, 2))
            out.push_back(std::move(l));
        out.resize(3);
        const Style style = shown.state.Failing() ? Style::Failing : Style::Normal;
        for (Line& l : Fold(shown.state.Text(), width, static_cast<size_t>(rows - 3), style))
            out.push_back(std::move(l));
    }
    out.resize(static_cast<size_t>(rows));
    return out;
}

std::vector<Line> TableView::TableLines(const Shown& shown, int width) const
{
    const double sinceMs = shown.last ? 1000.0 * Seconds(Clock::now() - shown.lastAt) : 0;
    return table::VariableRows(vars_, shown.last.get(), shown.previous.get(), sinceMs, periodMs_, width);
}

namespace table {

std::vector<Line> VariableRows(const std::vector<Variable>& vars, const CycleReport* lastCycle,
                               const CycleReport* previousCycle, double sinceMs, double periodMs, int width)
{
    static const CycleReport kNone;
    const CycleReport& last = lastCycle ? *lastCycle : kNone;
    const CycleReport& previous = previousCycle ? *previousCycle : kNone;
    int nameW = kLeastNameWidth;
    // A folded row's name is a range of elements no longer than the last.
    for (const Variable& v : vars)
        nameW = std::max({nameW, static_cast<int>(RowName(v, 0, v.count - 1).size()),
                          v.count > 1 ? 2 + 2 * static_cast<int>(v.ElementName(v.count - 1).size()) : 0});
    nameW = std::min(nameW, std::max(8, width / 3));
    const int avail = std::max(1, width - 2 - nameW - 2 - kAgeWidth);

    std::vector<Cells> cells(vars.size());
    for (size_t vi = 0; vi < vars.size(); ++vi) {
        const Variable& v = vars[vi];
        const std::vector<int64_t>* vals = vi < last.values.size() && !last.NeverRead(vi) ? &last.values[vi] : nullptr;
        Variable hex = v;
        hex.format = ValueFormat::Hex;
        Cells& c = cells[vi];
        for (int i = 0; i < v.count; ++i) {
            const bool have = vals && i < static_cast<int>(vals->size());
            const int64_t value = have ? (*vals)[static_cast<size_t>(i)] : 0;
            c.values.push_back(have ? ValueText(v, value) : std::string(kNeverRead));
            c.hexes.push_back(have ? ValueText(hex, hex.ValueOf(v.PatternOf(value))) : std::string());
            c.valueW = std::max(c.valueW, c.values.back().size());
        }
        c.hexW = static_cast<size_t>(2 + v.ValueBits() / 4);
        const int most = v.IsBit() ? kBitsPerRow : kWordsPerRow;
        const int plain = std::clamp(avail / static_cast<int>(c.valueW + 1), 1, most);
        const int withHex = std::clamp(avail / static_cast<int>(c.valueW + 5 + c.hexW), 1, most);
        // The pattern only where it costs no row.
        if (!HexBeside(v) || withHex < std::min(v.count, plain))
            c.hexes.clear();
        c.perRow = plain;
    }

    std::vector<Line> out;
    for (size_t vi = 0; vi < vars.size(); ++vi) {
        const Variable& v = vars[vi];
        const Cells& c = cells[vi];
        const std::vector<int64_t>* vals = vi < last.values.size() ? &last.values[vi] : nullptr;
        const std::vector<int64_t>* prev =
            vi < previous.values.size() && !previous.NeverRead(vi) ? &previous.values[vi] : nullptr;
        const bool never = !vals || last.NeverRead(vi);
        const double age = never ? -1 : last.agesMs[vi] + sinceMs;
        const bool failing = vals && vi < last.failing.size() && last.failing[vi];
        const bool stale = !never && age > std::max(kStaleLeastMs, kStaleCycles * std::max(periodMs, last.wallMs));
        const Style rowStyle = failing ? Style::Failing : stale ? Style::Stale : Style::Normal;
        for (int first = 0; first < v.count; first += c.perRow) {
            const int end = std::min(v.count, first + c.perRow) - 1;
            Line row = {{failing ? "! " : stale ? "~ " : "  ", rowStyle},
                        {PadRight(RowName(v, first, end), static_cast<size_t>(nameW)), rowStyle}};
            for (int i = first; i <= end; ++i) {
                const auto k = static_cast<size_t>(i);
                const bool changed = !never && prev && k < prev->size() && k < vals->size() && (*prev)[k] != (*vals)[k];
                row.push_back({c.Gap(i == first) + PadLeft(c.values[k], c.valueW), changed ? Style::Changed : rowStyle});
                if (!c.hexes.empty())
                    row.push_back({"  " + PadRight(c.hexes[k], c.hexW), rowStyle == Style::Normal ? Style::Dim : rowStyle});
            }
            const int stop = 2 + nameW + (Width(row) - 2 - nameW + kAgeStop) / kAgeStop * kAgeStop;
            const int ageAt = std::min(stop, width - 1 - kAgeWidth);
            if (first == 0)
                row.push_back({std::string(static_cast<size_t>(std::max(1, ageAt - Width(row))), ' ') +
                                   PadLeft(AgeText(age), kAgeWidth),
                               Style::Dim});
            out.push_back(std::move(row));
        }
    }
    return out;
}

}  // namespace table

}  // namespace fxhost

#include "MemoryImage.h"

#include "Printable.h"
#include "common/BlockForm.h"
#include "common/FxFrame.h"

#include <QFile>
#include <algorithm>
#include <sstream>

namespace fxhost {

namespace {

bool IsBitType(const fx::RegisterType& t) { return t.kind == ElemKind::Bit || t.kind == ElemKind::DBit; }

// Elements of the type one frame carries at maxUnits: bit devices travel in
// whole bytes.
int ElementsPerFrame(const fx::RegisterType& t, int maxUnits)
{
    const int units = fx::UnitsPerFrame(t, maxUnits);
    return IsBitType(t) ? 8 * units : units;
}

// A variable of count elements from elem, as fxhost names it.
bool MakeVariable(const DriverApi& api, const fx::RegisterType& t, int elem, int count, Variable* out,
                  std::string* error)
{
    return ParseVariable(api, CellName(t, elem) + ":" + std::to_string(count), 0, out, error);
}

// "D100", with an optional "..D199" or ":100"; the type must be the same at
// both ends.
bool ParseSpan(const DriverApi& api, const std::string& text, Variable* out, std::string* error)
{
    const size_t dots = text.find("..");
    if (dots == std::string::npos)
        return ParseVariable(api, text, 0, out, error);
    Variable lo, hi;
    if (!ParseVariable(api, text.substr(0, dots), 0, &lo, error) ||
        !ParseVariable(api, text.substr(dots + 2), 0, &hi, error))
        return false;
    if (lo.reg != hi.reg || hi.elem < lo.elem) {
        *error = text + ": a range runs upwards within one device, e.g. D0..D999";
        return false;
    }
    return MakeVariable(api, *lo.reg, lo.elem, hi.elem - lo.elem + 1, out, error);
}

}  // namespace

std::string CellName(const fx::RegisterType& t, int elem) { return t.name + WrittenNumber(t, elem); }

std::vector<std::string> DefaultRanges(bool all)
{
    static const fx::RegId kData[] = {fx::RegId::D, fx::RegId::M, fx::RegId::S, fx::RegId::Y,
                                      fx::RegId::TV, fx::RegId::CV, fx::RegId::CV32};
    static const fx::RegId kMore[] = {fx::RegId::X, fx::RegId::T, fx::RegId::C, fx::RegId::SM, fx::RegId::SD};
    std::vector<std::string> ranges;
    auto add = [&ranges](fx::RegId id) {
        for (const fx::RegisterType& t : fx::kRegisterTypes)
            if (t.id == id && t.kind != ElemKind::DBit)
                ranges.push_back(t.name);
    };
    for (fx::RegId id : kData)
        add(id);
    if (all)
        for (fx::RegId id : kMore)
            add(id);
    return ranges;
}

bool ParseRange(const DriverApi& api, const std::string& text, Variable* out, std::string* error)
{
    const fx::RegisterType* whole = fx::FindRegisterType(QString::fromStdString(text));
    const bool ok = whole ? MakeVariable(api, *whole, 0, whole->capacity, out, error)
                          : ParseSpan(api, text, out, error);
    if (!ok) {
        *error = "range " + *error;
        return false;
    }
    if (out->reg->kind == ElemKind::DBit || out->pair || out->format == ValueFormat::Float) {
        *error = "range " + text + ": back up whole registers (D100..D199), not their bits or formats";
        return false;
    }
    return true;
}

std::vector<Variable> ReadPieces(const DriverApi& api, const Variable& range, int maxUnits, std::string* error)
{
    const fx::RegisterType& t = *range.reg;
    const int per = ElementsPerFrame(t, maxUnits);
    std::vector<Variable> pieces;
    const int end = range.elem + range.count;
    for (int first = range.elem; first < end;) {
        // Frames start where the driver's cut of a whole device starts them,
        // so that a range not on a frame's boundary costs one frame more, not
        // one more on every frame.
        const int next = std::min(end, (first / per + 1) * per);
        Variable v;
        if (!MakeVariable(api, t, first, next - first, &v, error))
            return {};
        pieces.push_back(v);
        first = next;
    }
    return pieces;
}

int FrameChars(const Variable& piece, bool write)
{
    const fx::RegisterType& t = *piece.reg;
    if (write && IsBitType(t))
        return fx::kForceFrameLen + 1;
    // A bit piece covers the bytes from its first element's to its last's.
    const int bytes = IsBitType(t) ? (piece.elem + piece.count - 1) / 8 - piece.elem / 8 + 1
                                   : piece.count * fx::HostBytesPerElement(t.kind);
    return write ? fx::WriteFrameLen(bytes) + 1 : fx::kReadFrameLen + fx::DataReplyLen(bytes);
}

std::vector<Cell> CellsOf(const Variable& v, const QByteArray& bytes)
{
    std::vector<Cell> cells;
    const std::vector<int64_t> values = DecodeValues(v, bytes);
    for (int i = 0; i < v.count && i < static_cast<int>(values.size()); ++i)
        cells.push_back(Cell{v.reg, v.elem + i, v.PatternOf(values[static_cast<size_t>(i)])});
    return cells;
}

std::vector<Variable> RunsOf(const DriverApi& api, const std::vector<Cell>& sorted, int maxUnits, bool forWrite,
                             std::string* error)
{
    std::vector<Variable> runs;
    for (size_t i = 0; i < sorted.size();) {
        const fx::RegisterType& t = *sorted[i].reg;
        const int per = forWrite ? std::max(1, fx::WriteEntryElements(t, maxUnits)) : ElementsPerFrame(t, maxUnits);
        size_t j = i + 1;
        while (j < sorted.size() && sorted[j].reg == &t && sorted[j].elem == sorted[j - 1].elem + 1 &&
               static_cast<int>(j - i) < per && (forWrite || sorted[j].elem % per != 0))
            ++j;
        Variable v;
        if (!MakeVariable(api, t, sorted[i].elem, static_cast<int>(j - i), &v, error))
            return {};
        runs.push_back(v);
        i = j;
    }
    return runs;
}

WriteRequest WriteOf(const Variable& run, const std::vector<Cell>& sorted)
{
    WriteRequest w;
    w.var = run;
    const Cell key{run.reg, run.elem, 0};
    auto it = std::lower_bound(sorted.begin(), sorted.end(), key);
    for (int i = 0; i < run.count && it != sorted.end(); ++i, ++it) {
        const int64_t value = run.ValueOf(it->value);
        w.values.push_back(value);
        w.bytes.append(EncodeValue(run, value));
    }
    return w;
}

Compared CompareCells(const std::vector<Cell>& sorted, const std::vector<Variable>& runs, const PiecesRead& read)
{
    Compared c;
    for (const Variable& run : runs) {
        const auto got = read.find(KeyOf(run));
        if (got == read.end()) {
            c.unread.push_back(run);
            continue;
        }
        for (const Cell& r : got->second) {
            const auto it = std::lower_bound(sorted.begin(), sorted.end(), r);
            if (it == sorted.end() || it->reg != r.reg || it->elem != r.elem)
                continue;
            if (it->value == r.value)
                ++c.same;
            else
                c.differ.push_back(Difference{*it, r.value});
        }
    }
    return c;
}

std::string SpansText(std::vector<Variable> vars)
{
    std::sort(vars.begin(), vars.end(), [](const Variable& a, const Variable& b) {
        return a.reg->id != b.reg->id ? a.reg->id < b.reg->id : a.elem < b.elem;
    });
    std::string text;
    for (size_t i = 0; i < vars.size();) {
        Variable span = vars[i];
        size_t j = i + 1;
        for (; j < vars.size() && vars[j].reg == span.reg && vars[j].elem == span.elem + span.count; ++j)
            span.count += vars[j].count;
        text += (text.empty() ? "" : ", ") + span.Span();
        i = j;
    }
    return text;
}

std::string MemoryText(const std::vector<std::string>& header, const std::vector<Cell>& cells,
                       const std::vector<std::string>& unread)
{
    std::string text;
    for (const std::string& h : header)
        text += "# " + h + "\n";
    for (const Cell& c : cells)
        text += CellName(*c.reg, c.elem) + "=" + std::to_string(c.value) + "\n";
    for (const std::string& u : unread)
        text += "# not read: " + u + "\n";
    return text;
}

bool ParseMemoryText(const DriverApi& api, const std::string& text, std::vector<Cell>* cells, std::string* error)
{
    std::istringstream lines(text);
    int number = 0;
    std::string errors;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        line = line.substr(0, line.find('#'));
        line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; }),
                   line.end());
        if (line.empty())
            continue;
        const std::string at = "line " + std::to_string(number) + ": ";
        const size_t eq = line.find('=');
        Variable v;
        std::string why;
        if (eq == std::string::npos) {
            errors += at + Printable(line) + ": expected DEVICE=VALUE, e.g. D100=1234\n";
            continue;
        }
        if (!ParseVariable(api, line.substr(0, eq), 0, &v, &why) || v.count != 1 || v.reg->kind == ElemKind::DBit ||
            !v.suffix.empty()) {
            errors += at + (why.empty() ? Printable(line) + ": one element a line, e.g. D100=1234" : why) + "\n";
            continue;
        }
        const std::string value = line.substr(eq + 1);
        const bool negative = !value.empty() && value[0] == '-';
        const std::string digits = negative ? value.substr(1) : value;
        const bool hex = digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0;
        const std::string body = hex ? digits.substr(2) : digits;
        const int64_t limit = IsBitType(*v.reg) ? 1 : (int64_t(1) << v.ValueBits()) - 1;
        int64_t n = -1;
        if (!body.empty() && body.size() <= 10 &&
            body.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos)
            n = std::stoll(body, nullptr, hex ? 16 : 10);
        if (negative && !IsBitType(*v.reg))
            n = n < 0 || n > (limit + 1) / 2 ? -1 : ((limit + 1) - n) & limit;
        if (n < 0 || n > limit) {
            errors += at + Printable(line) + ": " +
                      (IsBitType(*v.reg) ? "a bit takes 0 or 1" : "not a value of " + std::to_string(v.ValueBits()) + " bits") +
                      "\n";
            continue;
        }
        cells->push_back(Cell{v.reg, v.elem, static_cast<uint32_t>(n)});
    }
    std::sort(cells->begin(), cells->end());
    for (size_t i = 1; i < cells->size(); ++i)
        if (!((*cells)[i - 1] < (*cells)[i]))
            errors += CellName(*(*cells)[i].reg, (*cells)[i].elem) + ": given more than once\n";
    if (!errors.empty()) {
        errors.pop_back();
        *error = errors;
        return false;
    }
    return true;
}

bool ReadMemoryFile(const DriverApi& api, const std::string& path, std::vector<Cell>* cells, std::string* error)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + ": " + file.errorString().toStdString();
        return false;
    }
    if (!ParseMemoryText(api, file.readAll().toStdString(), cells, error)) {
        std::string prefixed;
        std::istringstream lines(*error);
        for (std::string l; std::getline(lines, l);)
            prefixed += (prefixed.empty() ? "" : "\n") + path + ": " + l;
        *error = prefixed;
        return false;
    }
    return true;
}

}  // namespace fxhost

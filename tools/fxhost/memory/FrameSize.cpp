#include "FrameSize.h"

#include "Forecast.h"
#include "common/FxFrame.h"

namespace fxhost {

namespace {

// The frames of the pieces as the forecast plays them: a read's reply
// carries the data, a write's is one acknowledgement.
CycleFrames FramesOf(const std::vector<Variable>& pieces, bool write)
{
    CycleFrames c;
    for (const Variable& p : pieces) {
        const int chars = FrameChars(p, write);
        const int reply = write ? 1 : chars - fx::kReadFrameLen;
        CycleFrame f;
        f.request = QByteArray(chars - reply, 'x');
        f.replyLen = reply;
        c.frames.push_back(f);
    }
    c.blocks = static_cast<int>(c.frames.size());
    return c;
}

// The cells of one span [i, j) as a range.
bool SpanRange(const DriverApi& api, const std::vector<Cell>& sorted, size_t i, size_t j, Variable* out,
               std::string* error)
{
    const fx::RegisterType& t = *sorted[i].reg;
    return ParseVariable(api, CellName(t, sorted[i].elem) + ":" + std::to_string(j - i), 0, out, error);
}

}  // namespace

double RangeForecastMs(const DriverApi& api, const Variable& range, int units, bool write, double charTimeNs,
                       const ControllerModel& model)
{
    std::string error;
    std::vector<Variable> pieces;
    if (write) {
        std::vector<Cell> cells;
        for (int e = range.elem; e < range.elem + range.count; ++e)
            cells.push_back(Cell{range.reg, e, 0});
        pieces = RunsOf(api, cells, units, true, &error);
    } else {
        pieces = ReadPieces(api, range, units, &error);
    }
    return ForecastCycle(FramesOf(pieces, write), charTimeNs, model).meanMs;
}

FrameSize LeastTimeFrames(const DriverApi& api, const Variable& range, int maxUnits, bool write, double charTimeNs,
                          const ControllerModel& model)
{
    FrameSize best{maxUnits, RangeForecastMs(api, range, maxUnits, write, charTimeNs, model)};
    if (model.scanMs <= 0)
        return best;
    for (int u = maxUnits - 1; u >= 1; --u) {
        const double ms = RangeForecastMs(api, range, u, write, charTimeNs, model);
        if (ms < best.ms)
            best = FrameSize{u, ms};
    }
    return best;
}

std::vector<Variable> LeastTimeRuns(const DriverApi& api, const std::vector<Cell>& sorted, const Options& opts,
                                    bool forWrite, std::string* error)
{
    const ControllerModel model = ControllerModel::Of(opts);
    const double charNs = CharTimeNs(opts.line);
    std::vector<Variable> runs;
    for (size_t i = 0; i < sorted.size();) {
        size_t j = i + 1;
        while (j < sorted.size() && sorted[j].reg == sorted[i].reg && sorted[j].elem == sorted[j - 1].elem + 1)
            ++j;
        Variable span;
        if (!SpanRange(api, sorted, i, j, &span, error))
            return {};
        const int units = LeastTimeFrames(api, span, opts.maxUnits, forWrite, charNs, model).units;
        const std::vector<Cell> cells(sorted.begin() + static_cast<long>(i), sorted.begin() + static_cast<long>(j));
        for (const Variable& r : RunsOf(api, cells, units, forWrite, error))
            runs.push_back(r);
        if (!error->empty())
            return {};
        i = j;
    }
    return runs;
}

std::vector<Variable> LeastTimePieces(const DriverApi& api, const Variable& range, const Options& opts,
                                      std::string* error)
{
    const int units =
        LeastTimeFrames(api, range, opts.maxUnits, false, CharTimeNs(opts.line), ControllerModel::Of(opts)).units;
    return ReadPieces(api, range, units, error);
}

}  // namespace fxhost

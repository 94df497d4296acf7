// Wire-efficiency report: for each screen, one poll cycle of each plan on
// each line (9600 to 115200 baud, 2 ms and 10 ms turnaround): this driver by
// its grouping rule (no line timing) and after SetLineTiming, one frame per
// variable, touching spans only, and the least wire time the report works
// out itself; the frames and bytes of the plans that do not depend on the
// line, against the fewest frames.
//
//   fx_wire_report [--max-units N] [--seed S] [--random-sizes 50,100,...]
//                  [--random-seeds K] [--md FILE] [--csv FILE] SCREEN...
//
// The markdown tables go to --md (else standard output); --csv gets one row
// per screen, plan and line for the plot. Random screens: K sparse screens
// per size, seeds S, S+1, ... The exit status is 1 when a plan is refused or
// when a plan within the frame limits is quicker than the least wire time
// (the report's optimum would be wrong).
#include "wire_plans.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using fxbench::Line;
using fxbench::Plan;
using fxbench::Screen;

// One screen with the plans PlanRow makes for it. The first four plans are the same on every line,
// while lineAware and optimum are indexed like Lines(), so entry i of both belongs to Lines()[i].
// Both vectors stay empty until PlanRow has run, and the table writers index them without a check.
struct Row {
    Screen screen;
    Plan rule, perVar, touching, fewest;
    std::vector<Plan> lineAware, optimum;  // one per line
};

struct Options {
    // Passed to every planner and limit below. ParseArgs refuses zero and negative values.
    int maxUnits = 32;
    uint64_t seed = 2024;
    std::vector<int> randomSizes{50, 100, 200, 300, 400, 500};
    // Seeds per size, not in total: with the defaults, 6 sizes and 5 seeds make 30 random screens.
    int randomSeeds = 5;
    QString md, csv;
    QStringList screens;
};

// Built on the first call and unchanged after that. Its order is the meaning of every line index
// in the report, so PlanRow must append plans in this order.
const std::vector<Line>& Lines()
{
    static const std::vector<Line> lines = fxbench::ReportLines();
    return lines;
}

QString Fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }

// Extra frames as a percentage of the fewest: 12 frames against 10 give 20.0. A screen without
// frames counts as 0 instead of dividing by zero.
double Excess(const Plan& p, const Plan& fewest)
{
    return fewest.Frames() ? 100.0 * (p.Frames() - fewest.Frames()) / fewest.Frames() : 0.0;
}

// Cycle time of p over that of opt on one line. When the optimum takes no time, as with an empty
// plan, the result is 1.0, so such a screen does not raise the largest ratio of its group above a
// tie.
double Ratio(const Plan& p, const Plan& opt, const Line& l)
{
    const int64_t o = opt.CycleNs(l);
    return o ? static_cast<double>(p.CycleNs(l)) / static_cast<double>(o) : 1.0;
}

// Whether a plan keeps every frame within the limits the optimum keeps to.
// The grouping rule reads one byte more where a bit piece starts inside a
// byte.
bool WithinLimits(const Plan& p, int maxUnits)
{
    for (const fxbench::Frame& f : p.frames) {
        const fx::RegisterType& t = fx::kRegisterTypes[f.bucket];
        // The unit of a frame depends on its register type: bytes for bit types, 32-bit counters
        // for Word32, words for anything else. f.units must be held against the limit in the same
        // unit.
        const int limit = t.kind == fx::ElemKind::Bit      ? fx::BitBytesPerFrame(maxUnits)
                          : t.kind == fx::ElemKind::Word32 ? fx::CountersPerFrame(maxUnits)
                                                           : fx::WordsPerFrame(maxUnits);
        if (f.units > limit)
            return false;
    }
    return true;
}

// The sum is kept in double, so f may return integer counts as well as times. No rows give 0.
template <typename F>
double Mean(const std::vector<const Row*>& rows, F f)
{
    double sum = 0;
    for (const Row* r : rows)
        sum += f(*r);
    return rows.empty() ? 0 : sum / static_cast<double>(rows.size());
}

// f has to return a double, because std::max needs both arguments to be of one type.
template <typename F>
double Largest(const std::vector<const Row*>& rows, F f)
{
    double most = 0;
    // The first row sets the value instead of competing with the initial 0, so the result is
    // always a figure of one of the rows.
    for (size_t i = 0; i < rows.size(); ++i)
        most = i == 0 ? f(*rows[i]) : std::max(most, f(*rows[i]));
    return most;
}

// The screens from files one by one, and the random screens by size: each
// group of rows is one row of a table, with a figure of a row's screens as
// their mean (times) or their largest (ratios).
struct Group {
    QString name;
    int variables = 0;
    // Chooses one decimal for mean frame counts, and keeps the group out of the tables that go
    // screen by screen.
    bool random = false;
    // Borrowed from the vector given to GroupRows. That vector must outlive the groups and must
    // not grow or be reordered while they are in use.
    std::vector<const Row*> rows;
};

// Screens from files come first, in command-line order and each in a group of its own, then one
// group per random size in the order of the option.
std::vector<Group> GroupRows(const Options& o, const std::vector<Row>& rows)
{
    std::vector<Group> groups;
    // r has to be a reference, since its address is stored in the group; a copy would leave a
    // dangling pointer.
    for (const Row& r : rows) {
        if (!r.screen.random)
            groups.push_back({r.screen.name, static_cast<int>(r.screen.vars.size()), false, {&r}});
    }
    for (int size : o.randomSizes) {
        Group g;
        g.variables = size;
        g.random = true;
        for (const Row& r : rows) {
            // Rows are matched by the number of variables the screen really has, not by the size
            // that was asked for. A random screen whose count equals none of the sizes would
            // appear in no group.
            if (r.screen.random && static_cast<int>(r.screen.vars.size()) == size)
                g.rows.push_back(&r);
        }
        g.name = QString::fromLatin1("sparse random (%1)").arg(g.rows.size());
        // A size without rows is dropped, so each group holds at least one row. WriteGroupTable
        // relies on this when it reads g.rows[0].
        if (!g.rows.empty())
            groups.push_back(g);
    }
    return groups;
}

// Starts a table row with the name and variable count and leaves the second cell closed, so
// callers go on with a space and their next cell.
QString Lead(const Group& g) { return QString::fromLatin1("| %1 | %2 |").arg(g.name).arg(g.variables); }

void WriteIntro(QTextStream& out, const Options& o)
{
    // The 11 request and 4 fixed reply characters stated here are the 15 characters of overhead in
    // WriteCycleTables, and the 2N are its two characters per data byte. A change to one text or
    // figure needs the other to follow.
    out << "Lines: 10 bits per character (7E1), a character of 1e10 / baud ns rounded to the ns, as a host gives it "
           "to `SetLineTiming`; the controller's turnaround once per frame. Every frame costs an 11-character "
           "request and a reply of 2N + 4 characters for N data bytes. maxUnits "
        << o.maxUnits << " (at most " << fx::BitBytesPerFrame(o.maxUnits) << " bytes of a bit type, "
        << fx::WordsPerFrame(o.maxUnits) << " words or " << fx::CountersPerFrame(o.maxUnits)
        << " 32-bit counters per frame).";
    if (o.randomSeeds > 0 && !o.randomSizes.empty())
        out << " Random screens: " << o.randomSeeds << " sparse screens per size (D in D0-D1499, M in M0-M799), "
            << "seeds from " << o.seed << "; their times are means, their ratios the largest of the size.";
    out << "\n\n";
    out << "Plans: **rule**, this driver without line timing (the grouping rule); **line-aware**, this driver after "
           "`SetLineTiming` with the line's character time and turnaround; **one per variable**, every variable in "
           "frames of its own; **touching**, only variables whose elements touch or overlap share a frame, no gap "
           "read; **optimum**, the least cycle time on the line, an exact dynamic program of the report's own over "
           "each planning group's needed units; **fewest**, the fewest frames, then bytes, gaps read along. The "
           "driver's plans are the frames it sent in one poll cycle against the simulated controller.\n\n";
}

void WriteFrameTable(QTextStream& out, const std::vector<Group>& groups)
{
    out << "Frames and bytes of one poll cycle, for the plans that do not depend on the line:\n\n";
    out << "| Screen | Variables | Frames: rule | one per variable | touching | fewest | rule over fewest "
           "| Bytes/cycle: rule | one per variable | touching | fewest |\n";
    out << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const Group& g : groups) {
        // A file screen is a group of one, so its mean is a whole count and needs no decimals. A
        // random group averages several screens.
        const int d = g.random ? 1 : 0;
        // The excess column is the mean of each screen's percentage, not the excess of the mean
        // counts. Screens with 12 against 10 and 30 against 30 frames give 10.0 %, although 42
        // against 40 would be 5 %.
        out << Lead(g) << " " << Fixed(Mean(g.rows, [](const Row& r) { return r.rule.Frames(); }), d) << " | "
            << Fixed(Mean(g.rows, [](const Row& r) { return r.perVar.Frames(); }), d) << " | "
            << Fixed(Mean(g.rows, [](const Row& r) { return r.touching.Frames(); }), d) << " | "
            << Fixed(Mean(g.rows, [](const Row& r) { return r.fewest.Frames(); }), d) << " | "
            << Fixed(Mean(g.rows, [](const Row& r) { return Excess(r.rule, r.fewest); }), 1) << " % | "
            << Fixed(Mean(g.rows, [](const Row& r) { return r.rule.WireBytes(); }), 0) << " | "
            << Fixed(Mean(g.rows, [](const Row& r) { return r.perVar.WireBytes(); }), 0) << " | "
            << Fixed(Mean(g.rows, [](const Row& r) { return r.touching.WireBytes(); }), 0) << " | "
            << Fixed(Mean(g.rows, [](const Row& r) { return r.fewest.WireBytes(); }), 0) << " |\n";
    }
}

// The planning groups whose frames differ between the rule and the fewest.
QString GroupsOffFewest(const std::vector<const Row*>& rows)
{
    QStringList parts;
    // b runs over the planning groups and indexes both FramesIn and kBucketNames, so the bound has
    // to follow if groups are added.
    for (int b = 0; b < 12; ++b) {
        int rule = 0, fewest = 0;
        for (const Row* r : rows) {
            rule += r->rule.FramesIn(b);
            fewest += r->fewest.FramesIn(b);
        }
        // The sums over all rows are compared, not the rows one by one. Sums of 14 and 12 are
        // listed as "14 / 12"; equal sums leave the group out.
        if (rule != fewest)
            parts << QString::fromLatin1("%1: %2 / %3").arg(QString::fromLatin1(fxbench::kBucketNames[b])).arg(rule).arg(fewest);
    }
    return parts.isEmpty() ? QString::fromLatin1("none") : parts.join(QString::fromLatin1(", "));
}

void WriteGroupTable(QTextStream& out, const std::vector<Group>& groups, const std::vector<Row>& rows)
{
    out << "\nFrames of the rule off the fewest, by planning group (screens from files one by one; random screens "
           "summed):\n\n";
    out << "| Screen | Group: rule frames / fewest frames |\n|---|---|\n";
    // Collected from the rows rather than the groups, so that all sizes are summed into a single
    // table line.
    std::vector<const Row*> random;
    for (const Row& r : rows) {
        if (r.screen.random)
            random.push_back(&r);
    }
    for (const Group& g : groups) {
        if (!g.random)
            out << "| " << g.name << " | " << GroupsOffFewest(g.rows) << " |\n";
    }
    if (!random.empty())
        out << "| all random screens | " << GroupsOffFewest(random) << " |\n";

    double worst = 0;
    QString worstName;
    for (const Group& g : groups) {
        // The empty name lets the first file screen set the starting value, whatever its excess.
        // After that only a strictly larger excess replaces it, so the earlier screen wins a tie.
        if (!g.random && (worstName.isEmpty() || Excess(g.rows[0]->rule, g.rows[0]->fewest) > worst)) {
            worst = Excess(g.rows[0]->rule, g.rows[0]->fewest);
            worstName = g.name;
        }
    }
    if (!worstName.isEmpty())
        out << "\nLargest excess of the rule over the fewest frames on the screens from files: " << Fixed(worst, 1)
            << " % (" << worstName << ").\n";
}

// A table with a column for each line, one row per group, each cell made by
// `cell` from the group and the line's index.
void WriteLineMatrix(QTextStream& out, const std::vector<Group>& groups, const QString& heading,
                     const std::function<QString(const Group&, size_t)>& cell)
{
    // The heading must end in a blank line, because the table's header row follows it directly.
    out << heading << "| Screen | Variables |";
    for (const Line& l : Lines())
        out << " " << l.baud << " / " << l.turnaroundUs / 1000 << " ms |";
    out << "\n|---|---:|";
    for (size_t i = 0; i < Lines().size(); ++i)
        out << "---:|";
    out << "\n";
    for (const Group& g : groups) {
        out << Lead(g);
        for (size_t i = 0; i < Lines().size(); ++i)
            out << " " << cell(g, i) << " |";
        out << "\n";
    }
}

void WriteRatios(QTextStream& out, const std::vector<Group>& groups)
{
    // Each cell is the largest ratio of the group, so one bad random screen shows instead of being
    // averaged away.
    WriteLineMatrix(out, groups,
                    QString::fromLatin1("\nCycle time of the line-aware plan over the optimum (baud / turnaround):\n\n"),
                    [](const Group& g, size_t i) {
                        return Fixed(Largest(g.rows, [i](const Row& r) { return Ratio(r.lineAware[i], r.optimum[i], Lines()[i]); }), 3);
                    });
    // A figure below 1.000 is possible here: PlanRow lets the rule be quicker than the optimum
    // when one of its frames is over the limits.
    WriteLineMatrix(out, groups, QString::fromLatin1("\nCycle time of the rule over the optimum:\n\n"),
                    [](const Group& g, size_t i) {
                        return Fixed(Largest(g.rows, [i](const Row& r) { return Ratio(r.rule, r.optimum[i], Lines()[i]); }), 3);
                    });
}

// Every screen and line where the line-aware plan takes longer than the
// optimum, with the frames of each that the other does not have.
void WriteAboveOptimum(QTextStream& out, const std::vector<Row>& rows)
{
    int above = 0, pairs = 0;
    // The rows are gathered in a string first, because the sentence and header above them need the
    // final counts.
    QString list;
    QTextStream ls(&list);
    for (const Row& r : rows) {
        for (size_t i = 0; i < Lines().size(); ++i) {
            ++pairs;
            const Line& l = Lines()[i];
            // Compared in whole nanoseconds, so a difference too small for the three printed
            // decimals is still listed.
            if (r.lineAware[i].CycleNs(l) <= r.optimum[i].CycleNs(l))
                continue;
            ++above;
            // Frames are matched by their text in Describe, split at spaces. A frame that starts
            // at the same place but differs in its text therefore shows up on both sides.
            const QStringList mine = r.lineAware[i].Describe().split(QLatin1Char(' '));
            const QStringList best = r.optimum[i].Describe().split(QLatin1Char(' '));
            QStringList onlyMine, onlyBest;
            for (const QString& f : mine)
                if (!best.contains(f))
                    onlyMine << f;
            for (const QString& f : best)
                if (!mine.contains(f))
                    onlyBest << f;
            ls << "| " << r.screen.name << " | " << l.Name() << " | " << Fixed(r.lineAware[i].CycleMs(l), 3) << " | "
               << Fixed(r.optimum[i].CycleMs(l), 3) << " | " << onlyMine.join(QLatin1Char(' ')) << " | "
               << onlyBest.join(QLatin1Char(' ')) << " |\n";
        }
    }
    ls.flush();
    if (above == 0) {
        out << "\nThe line-aware plan takes exactly the optimum's time on all " << pairs << " screens and lines.\n";
        return;
    }
    out << "\nThe line-aware plan takes longer than the optimum on " << above << " of " << pairs
        << " screens and lines; the frames of each plan that the other does not have:\n\n";
    out << "| Screen | Line | line-aware ms | optimum ms | line-aware only | optimum only |\n|---|---|---:|---:|---|---|\n";
    out << list;
}

void WriteCycleTables(QTextStream& out, const std::vector<Group>& groups)
{
    for (size_t i = 0; i < Lines().size(); ++i) {
        const Line& l = Lines()[i];
        // Everything is summed in nanoseconds and divided by 1e6 for ms. At 9600 baud a character
        // is 1041667 ns, so with a 2 ms turnaround the overhead is 15625005 + 2000000 ns, about
        // 17.63 ms, and a data byte costs 2.083 ms.
        out << "\n" << l.Name() << " turnaround: a frame's overhead "
            << Fixed(static_cast<double>(15 * l.CharNs() + 1000LL * l.turnaroundUs) / 1e6, 2) << " ms, a data byte "
            << Fixed(static_cast<double>(2 * l.CharNs()) / 1e6, 3) << " ms. Cycle time in ms:\n\n";
        out << "| Screen | Variables | rule | line-aware | one per variable | touching | optimum | line-aware / "
               "optimum | rule / optimum |\n";
        out << "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
        for (const Group& g : groups) {
            // The selector hands back a reference to a plan inside the row. The lambdas passed to
            // it must spell out `-> const Plan&`; without it they would return a copy, and the
            // std::function would refer to a temporary that is already gone.
            auto ms = [&](const std::function<const Plan&(const Row&)>& plan) {
                return Fixed(Mean(g.rows, [&](const Row& r) { return plan(r).CycleMs(l); }), 1);
            };
            out << Lead(g) << " " << ms([](const Row& r) -> const Plan& { return r.rule; }) << " | "
                << ms([i](const Row& r) -> const Plan& { return r.lineAware[i]; }) << " | "
                << ms([](const Row& r) -> const Plan& { return r.perVar; }) << " | "
                << ms([](const Row& r) -> const Plan& { return r.touching; }) << " | "
                << ms([i](const Row& r) -> const Plan& { return r.optimum[i]; }) << " | "
                << Fixed(Largest(g.rows, [&](const Row& r) { return Ratio(r.lineAware[i], r.optimum[i], l); }), 3)
                << " | " << Fixed(Largest(g.rows, [&](const Row& r) { return Ratio(r.rule, r.optimum[i], l); }), 3)
                << " |\n";
        }
    }
}

void WriteTables(QTextStream& out, const Options& o, const std::vector<Row>& rows)
{
    // The groups point into rows, which stays constant until the last table is written.
    const std::vector<Group> groups = GroupRows(o, rows);
    WriteIntro(out, o);
    WriteFrameTable(out, groups);
    WriteGroupTable(out, groups, rows);
    WriteRatios(out, groups);
    WriteAboveOptimum(out, rows);
    WriteCycleTables(out, groups);
}

void WriteCsv(QTextStream& out, const std::vector<Row>& rows)
{
    out << "screen,random,variables,plan,baud,turnaround_ms,frames,bytes,cycle_ms\n";
    for (const Row& r : rows) {
        for (size_t i = 0; i < Lines().size(); ++i) {
            const Line& l = Lines()[i];
            // Plans that do not depend on the line are repeated for each line with that line's
            // cycle time, so every CSV row can be plotted by itself. The fewest-frames plan is not
            // exported.
            const std::pair<const char*, const Plan*> plans[] = {{"rule", &r.rule},
                                                                 {"line_aware", &r.lineAware[i]},
                                                                 {"per_variable", &r.perVar},
                                                                 {"touching", &r.touching},
                                                                 {"optimum", &r.optimum[i]}};
            for (const auto& [name, p] : plans) {
                out << r.screen.name << "," << (r.screen.random ? 1 : 0) << "," << r.screen.vars.size() << ","
                    << name << "," << l.baud << "," << l.turnaroundUs / 1000 << "," << p->Frames() << ","
                    << p->WireBytes() << "," << Fixed(p->CycleMs(l), 3) << "\n";
            }
        }
    }
}

bool ParseArgs(const QStringList& args, Options* o)
{
    // Starts at 1 because the first argument is the program itself.
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // An option given last, without its value, matches none of the option branches and ends in
        // the "--" branch, which refuses it.
        const bool hasValue = i + 1 < args.size();
        bool ok = true;
        if (a == QLatin1String("--max-units") && hasValue) {
            o->maxUnits = args[++i].toInt(&ok);
            ok = ok && o->maxUnits > 0;
        } else if (a == QLatin1String("--seed") && hasValue) {
            o->seed = args[++i].toULongLong(&ok);
        } else if (a == QLatin1String("--random-seeds") && hasValue) {
            // Zero or less is accepted and simply yields no random screens.
            o->randomSeeds = args[++i].toInt(&ok);
        } else if (a == QLatin1String("--random-sizes") && hasValue) {
            // The list replaces the defaults instead of adding to them.
            o->randomSizes.clear();
            for (const QString& n : args[++i].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                o->randomSizes.push_back(n.toInt(&ok));
                // Checked inside the loop because each toInt overwrites ok; afterwards only the
                // last number's result would be left.
                if (!ok || o->randomSizes.back() <= 0)
                    return false;
            }
        } else if (a == QLatin1String("--md") && hasValue) {
            o->md = args[++i];
        } else if (a == QLatin1String("--csv") && hasValue) {
            o->csv = args[++i];
        } else if (a.startsWith(QLatin1String("--"))) {
            return false;
        } else {
            o->screens << a;
        }
        if (!ok)
            return false;
    }
    return true;
}

// Plans one screen every way. False (with a reason) when the driver's frames
// are refused, or when a plan within the frame limits is quicker than the
// least wire time.
bool PlanRow(const Options& o, Row& r, QString* error)
{
    // The null line asks for the driver's plan without line timing, the grouping rule.
    if (!fxbench::DriverPlan(r.screen, o.maxUnits, nullptr, &r.rule, error))
        return false;
    r.perVar = fxbench::PerVariablePlan(r.screen, o.maxUnits);
    r.touching = fxbench::TouchingPlan(r.screen, o.maxUnits);
    r.fewest = fxbench::FewestFramesPlan(r.screen, o.maxUnits);
    for (const Line& l : Lines()) {
        // The entry is added first so that DriverPlan can fill it in place. This and the push to
        // optimum run once per line, which keeps both vectors in step with Lines().
        r.lineAware.emplace_back();
        if (!fxbench::DriverPlan(r.screen, o.maxUnits, &l, &r.lineAware.back(), error))
            return false;
        r.optimum.push_back(fxbench::LeastTimePlan(r.screen, o.maxUnits, l));
        const int64_t best = r.optimum.back().CycleNs(l);
        // All five plans are tested again on each line, since even a plan with fixed frames has a
        // different cycle time there.
        for (const Plan* p : {&r.rule, &r.lineAware.back(), &r.perVar, &r.touching, &r.fewest}) {
            // Plans over the limits are exempt: a larger frame can save a whole request, which the
            // optimum was not allowed to do. Equal times pass.
            if (WithinLimits(*p, o.maxUnits) && p->CycleNs(l) < best) {
                *error = QString::fromLatin1("%1, %2: a plan of %3 ns beats the optimum's %4 ns: %5")
                             .arg(r.screen.name, l.Name())
                             .arg(p->CycleNs(l))
                             .arg(best)
                             .arg(p->Describe());
                return false;
            }
        }
    }
    return true;
}

bool WriteFile(const QString& path, const QString& text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::fprintf(stderr, "%s: cannot write\n", qPrintable(path));
        return false;
    }
    f.write(text.toUtf8());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options o;
    if (!ParseArgs(app.arguments(), &o)) {
        std::fprintf(stderr,
                     "usage: fx_wire_report [--max-units N] [--seed S] [--random-sizes 50,100,...] "
                     "[--random-seeds K] [--md FILE] [--csv FILE] SCREEN...\n");
        // A usage error ends with 2, which keeps it apart from the 1 for refused plans and files
        // that cannot be read or written.
        return 2;
    }

    std::vector<Row> rows;
    for (const QString& path : o.screens) {
        Row r;
        QString error;
        if (!fxbench::LoadScreen(path, &r.screen, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        rows.push_back(r);
    }
    for (int n : o.randomSizes) {
        for (int k = 0; k < o.randomSeeds; ++k) {
            Row r;
            // Every size uses the same seeds, by default 2024 to 2028, so a run can be repeated
            // from its command line.
            r.screen = fxbench::SparseScreen(n, o.seed + static_cast<uint64_t>(k));
            rows.push_back(r);
        }
    }
    // Planning starts only when all screens are loaded and fills the rows in place. Nothing has
    // been written by then, so a failure here leaves existing output files untouched.
    for (Row& r : rows) {
        QString error;
        if (!PlanRow(o, r, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }

    QString tables;
    QTextStream ts(&tables);
    WriteTables(ts, o, rows);
    ts.flush();
    if (o.md.isEmpty())
        std::fputs(qPrintable(tables), stdout);
    else if (!WriteFile(o.md, tables))
        return 1;
    // The CSV comes after the tables, so a failure to write it still leaves the tables delivered,
    // though the exit status is 1.
    if (!o.csv.isEmpty()) {
        QString csv;
        QTextStream cs(&csv);
        WriteCsv(cs, rows);
        cs.flush();
        if (!WriteFile(o.csv, csv))
            return 1;
    }
    return 0;
}

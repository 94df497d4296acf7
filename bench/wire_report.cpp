// Wire-efficiency report: for each screen, the frames and bytes of one poll
// cycle and the cycle time at 9600 to 115200 baud, for this driver's plan,
// for one frame per variable and for the least possible.
//
//   fx_wire_report [--max-units N] [--turnaround-ms T] [--seed S]
//                  [--random-sizes 20,50,...] [--random-seeds K]
//                  [--md FILE] [--csv FILE] SCREEN...
//
// The markdown tables go to --md (else standard output); --csv gets one row
// per screen and plan for the plot. Random screens: K per size, seeds S, S+1, ...
#include "wire_plans.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <vector>

namespace {

using fxbench::Plan;
using fxbench::Screen;

constexpr int kBauds[] = {9600, 19200, 38400, 115200};

constexpr int kBaudCount = sizeof kBauds / sizeof kBauds[0];

struct Row {
    Screen screen;
    Plan driver, perVar, optimum;
    Plan fastest[kBaudCount];  // least cycle time, one plan per baud rate
};

struct Options {
    int maxUnits = 32;
    double turnaroundMs = 10.0;
    uint64_t seed = 2024;
    std::vector<int> randomSizes{20, 50, 100, 200, 300, 400, 500};
    int randomSeeds = 5;
    QString md, csv;
    QStringList screens;
};

double Excess(const Plan& p, const Plan& opt)
{
    return opt.Frames() ? 100.0 * (p.Frames() - opt.Frames()) / opt.Frames() : 0.0;
}

QString Fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }
QString Signed(double v, int decimals) { return (v >= 0 ? QString::fromLatin1("+") : QString()) + Fixed(v, decimals); }

// Mean of a per-row figure over rows.
template <typename F>
double Mean(const std::vector<const Row*>& rows, F f)
{
    double sum = 0;
    for (const Row* r : rows)
        sum += f(*r);
    return rows.empty() ? 0 : sum / static_cast<double>(rows.size());
}

// The screens from files one by one, and the random screens by size.
struct Groups {
    std::vector<const Row*> samples;
    std::vector<std::vector<const Row*>> bySize;
};

Groups GroupRows(const Options& o, const std::vector<Row>& rows)
{
    Groups g;
    g.bySize.resize(o.randomSizes.size());
    for (const Row& r : rows) {
        if (!r.screen.random) {
            g.samples.push_back(&r);
            continue;
        }
        for (size_t i = 0; i < o.randomSizes.size(); ++i) {
            if (static_cast<int>(r.screen.vars.size()) == o.randomSizes[i])
                g.bySize[i].push_back(&r);
        }
    }
    return g;
}

// The leading cells of a table row: a screen from a file, or the random
// screens of one size.
void SampleCells(QTextStream& out, const Row& r) { out << "| " << r.screen.name << " | " << r.screen.vars.size() << " |"; }
void RandomCells(QTextStream& out, const std::vector<const Row*>& g, int size)
{
    out << "| random (mean of " << g.size() << ") | " << size << " |";
}

void WriteIntro(QTextStream& out, const Options& o)
{
    out << "Line: 10 bits per character (7E1); controller turnaround " << Fixed(o.turnaroundMs, 1)
        << " ms per frame; maxUnits " << o.maxUnits << " (at most " << fx::BitBytesPerFrame(o.maxUnits)
        << " bytes of a bit type, " << fx::WordsPerFrame(o.maxUnits) << " words or "
        << fx::CountersPerFrame(o.maxUnits) << " 32-bit counters per frame); every frame costs an 11-byte "
        << "request and a 2N + 4 byte reply for N data bytes.";
    if (o.randomSeeds > 0 && !o.randomSizes.empty())
        out << " Random screens: " << o.randomSeeds << " per size, seeds from " << o.seed
            << ", figures are their means.";
    out << "\n\n";
}

void WriteFrameTable(QTextStream& out, const Options& o, const Groups& groups)
{
    out << "| Screen | Variables | Frames: driver | one per variable | optimum | driver over optimum "
           "| Bytes/cycle: driver | one per variable | optimum |\n";
    out << "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const Row* r : groups.samples) {
        SampleCells(out, *r);
        out << " " << r->driver.Frames() << " | " << r->perVar.Frames() << " | " << r->optimum.Frames() << " | "
            << Fixed(Excess(r->driver, r->optimum), 1) << " % | " << r->driver.WireBytes() << " | "
            << r->perVar.WireBytes() << " | " << r->optimum.WireBytes() << " |\n";
    }
    for (size_t i = 0; i < groups.bySize.size(); ++i) {
        const auto& g = groups.bySize[i];
        if (g.empty())
            continue;
        RandomCells(out, g, o.randomSizes[i]);
        out << " " << Fixed(Mean(g, [](const Row& r) { return r.driver.Frames(); }), 1) << " | "
            << Fixed(Mean(g, [](const Row& r) { return r.perVar.Frames(); }), 1) << " | "
            << Fixed(Mean(g, [](const Row& r) { return r.optimum.Frames(); }), 1) << " | "
            << Fixed(Mean(g, [](const Row& r) { return Excess(r.driver, r.optimum); }), 1) << " % | "
            << Fixed(Mean(g, [](const Row& r) { return r.driver.WireBytes(); }), 0) << " | "
            << Fixed(Mean(g, [](const Row& r) { return r.perVar.WireBytes(); }), 0) << " | "
            << Fixed(Mean(g, [](const Row& r) { return r.optimum.WireBytes(); }), 0) << " |\n";
    }
}

// A table with a column for each baud rate: its heading, then one row per
// screen from a file and per size of random screens, each cell made by
// `cell` from the rows it stands for and the baud rate's index.
template <typename Cell>
void WriteBaudTable(QTextStream& out, const Options& o, const Groups& groups, const char* heading, Cell cell)
{
    out << heading;
    out << "| Screen | Variables |";
    for (int b : kBauds)
        out << " " << b << " baud |";
    out << "\n|---|---:|";
    for (int i = 0; i < kBaudCount; ++i)
        out << "---:|";
    out << "\n";
    for (const Row* r : groups.samples) {
        SampleCells(out, *r);
        for (int i = 0; i < kBaudCount; ++i)
            out << " " << cell(std::vector<const Row*>{r}, i) << " |";
        out << "\n";
    }
    for (size_t k = 0; k < groups.bySize.size(); ++k) {
        const auto& g = groups.bySize[k];
        if (g.empty())
            continue;
        RandomCells(out, g, o.randomSizes[k]);
        for (int i = 0; i < kBaudCount; ++i)
            out << " " << cell(g, i) << " |";
        out << "\n";
    }
}

void WriteCycleTable(QTextStream& out, const Options& o, const Groups& groups)
{
    const double t = o.turnaroundMs;
    WriteBaudTable(out, o, groups, "\nCycle time of one poll cycle in ms, driver / one per variable / optimum:\n\n",
                   [t](const std::vector<const Row*>& g, int i) {
                       const int b = kBauds[i];
                       return Fixed(Mean(g, [&](const Row& r) { return r.driver.CycleMs(b, t); }), 0) +
                              QString::fromLatin1(" / ") +
                              Fixed(Mean(g, [&](const Row& r) { return r.perVar.CycleMs(b, t); }), 0) +
                              QString::fromLatin1(" / ") +
                              Fixed(Mean(g, [&](const Row& r) { return r.optimum.CycleMs(b, t); }), 0);
                   });
}

void WriteLeastTimeTable(QTextStream& out, const Options& o, const Groups& groups)
{
    const double t = o.turnaroundMs;
    WriteBaudTable(out, o, groups,
                   "\nLeast cycle time at each baud rate (frames and gaps weighed by their line time), in ms, and "
                   "how much longer the driver's cycle is:\n\n",
                   [t](const std::vector<const Row*>& g, int i) {
                       const int b = kBauds[i];
                       const double d = Mean(g, [&](const Row& r) { return r.driver.CycleMs(b, t); });
                       const double f = Mean(g, [&](const Row& r) { return r.fastest[i].CycleMs(b, t); });
                       const double slower = f > 0 ? 100.0 * (d - f) / f : 0.0;
                       return Fixed(f, 0) + QString::fromLatin1(" (") + Signed(slower, 1) + QString::fromLatin1(" %)");
                   });
}

// The planning groups whose frames differ from the optimum's.
QString GroupsOffOptimum(const Plan& d, const Plan& opt)
{
    QStringList parts;
    for (int b = 0; b < 12; ++b) {
        if (d.framesByBucket[b] != opt.framesByBucket[b])
            parts << QString::fromLatin1("%1: %2 / %3")
                         .arg(QString::fromLatin1(fxbench::kBucketNames[b]))
                         .arg(d.framesByBucket[b])
                         .arg(opt.framesByBucket[b]);
    }
    return parts.isEmpty() ? QString::fromLatin1("none") : parts.join(QString::fromLatin1(", "));
}

void WriteGroupTable(QTextStream& out, const Groups& groups, const std::vector<Row>& rows)
{
    out << "\nFrames off the optimum, by planning group (screens from files one by one; random screens summed):\n\n";
    out << "| Screen | Group: driver frames / optimum frames |\n|---|---|\n";
    for (const Row* r : groups.samples)
        out << "| " << r->screen.name << " | " << GroupsOffOptimum(r->driver, r->optimum) << " |\n";
    Plan sumD, sumO;
    bool anyRandom = false;
    for (const Row& r : rows) {
        if (!r.screen.random)
            continue;
        anyRandom = true;
        for (int b = 0; b < 12; ++b) {
            sumD.framesByBucket[b] += r.driver.framesByBucket[b];
            sumO.framesByBucket[b] += r.optimum.framesByBucket[b];
        }
    }
    if (anyRandom)
        out << "| all random screens | " << GroupsOffOptimum(sumD, sumO) << " |\n";
}

void WriteLargestExcess(QTextStream& out, const Groups& groups)
{
    double worst = 0;
    QString worstName;
    for (const Row* r : groups.samples) {
        if (worstName.isEmpty() || Excess(r->driver, r->optimum) > worst) {
            worst = Excess(r->driver, r->optimum);
            worstName = r->screen.name;
        }
    }
    if (!groups.samples.empty())
        out << "\nLargest excess over the optimum in frames on the screens from files: " << Fixed(worst, 1)
            << " % (" << worstName << ").\n";
}

void WriteTables(QTextStream& out, const Options& o, const std::vector<Row>& rows)
{
    const Groups groups = GroupRows(o, rows);
    WriteIntro(out, o);
    WriteFrameTable(out, o, groups);
    WriteCycleTable(out, o, groups);
    WriteLeastTimeTable(out, o, groups);
    WriteGroupTable(out, groups, rows);
    WriteLargestExcess(out, groups);
}

void WriteCsv(QTextStream& out, const Options& o, const std::vector<Row>& rows)
{
    out << "screen,random,variables,plan,frames,bytes";
    for (int b : kBauds)
        out << ",cycle_ms_" << b;
    out << "\n";
    for (const Row& r : rows) {
        const std::pair<const char*, const Plan*> plans[] = {
            {"driver", &r.driver}, {"per_variable", &r.perVar}, {"optimum", &r.optimum}};
        for (const auto& [name, p] : plans) {
            out << r.screen.name << "," << (r.screen.random ? 1 : 0) << "," << r.screen.vars.size() << "," << name
                << "," << p->Frames() << "," << p->WireBytes();
            for (int b : kBauds)
                out << "," << Fixed(p->CycleMs(b, o.turnaroundMs), 3);
            out << "\n";
        }
        // A different plan at each baud rate: only its cycle times.
        out << r.screen.name << "," << (r.screen.random ? 1 : 0) << "," << r.screen.vars.size() << ",least_time,,";
        for (int i = 0; i < kBaudCount; ++i)
            out << "," << Fixed(r.fastest[i].CycleMs(kBauds[i], o.turnaroundMs), 3);
        out << "\n";
    }
}

bool ParseArgs(const QStringList& args, Options* o)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        bool ok = true;
        if (a == QLatin1String("--max-units") && hasValue) {
            o->maxUnits = args[++i].toInt(&ok);
            ok = ok && o->maxUnits > 0;
        } else if (a == QLatin1String("--turnaround-ms") && hasValue) {
            o->turnaroundMs = args[++i].toDouble(&ok);
        } else if (a == QLatin1String("--seed") && hasValue) {
            o->seed = args[++i].toULongLong(&ok);
        } else if (a == QLatin1String("--random-seeds") && hasValue) {
            o->randomSeeds = args[++i].toInt(&ok);
        } else if (a == QLatin1String("--random-sizes") && hasValue) {
            o->randomSizes.clear();
            for (const QString& n : args[++i].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                o->randomSizes.push_back(n.toInt(&ok));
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

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options o;
    if (!ParseArgs(app.arguments(), &o)) {
        std::fprintf(stderr,
                     "usage: fx_wire_report [--max-units N] [--turnaround-ms T] [--seed S] "
                     "[--random-sizes 20,50,...] [--random-seeds K] [--md FILE] [--csv FILE] SCREEN...\n");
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
            r.screen = fxbench::RandomScreen(n, o.seed + static_cast<uint64_t>(k));
            rows.push_back(r);
        }
    }
    for (Row& r : rows) {
        QString error;
        if (!fxbench::DriverPlan(r.screen, o.maxUnits, &r.driver, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        r.perVar = fxbench::PerVariablePlan(r.screen, o.maxUnits);
        r.optimum = fxbench::OptimumPlan(r.screen, o.maxUnits);
        for (int i = 0; i < kBaudCount; ++i)
            r.fastest[i] = fxbench::FastestPlan(r.screen, o.maxUnits, kBauds[i], o.turnaroundMs);
    }

    QString tables;
    QTextStream ts(&tables);
    WriteTables(ts, o, rows);
    ts.flush();
    if (o.md.isEmpty()) {
        std::fputs(qPrintable(tables), stdout);
    } else {
        QFile f(o.md);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            std::fprintf(stderr, "%s: cannot write\n", qPrintable(o.md));
            return 1;
        }
        f.write(tables.toUtf8());
    }
    if (!o.csv.isEmpty()) {
        QFile f(o.csv);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            std::fprintf(stderr, "%s: cannot write\n", qPrintable(o.csv));
            return 1;
        }
        QTextStream cs(&f);
        WriteCsv(cs, o, rows);
    }
    return 0;
}

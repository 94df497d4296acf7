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

void WriteTables(QTextStream& out, const Options& o, const std::vector<Row>& rows)
{
    std::vector<const Row*> samples;
    std::vector<std::vector<const Row*>> bySize(o.randomSizes.size());
    for (const Row& r : rows) {
        if (!r.screen.random) {
            samples.push_back(&r);
            continue;
        }
        for (size_t i = 0; i < o.randomSizes.size(); ++i) {
            if (static_cast<int>(r.screen.vars.size()) == o.randomSizes[i])
                bySize[i].push_back(&r);
        }
    }

    out << "Line: 10 bits per character (7E1); controller turnaround " << Fixed(o.turnaroundMs, 1)
        << " ms per frame; maxUnits " << o.maxUnits << " (at most " << fx::BitBytesPerFrame(o.maxUnits)
        << " bytes of a bit type, " << fx::WordsPerFrame(o.maxUnits) << " words or "
        << fx::CountersPerFrame(o.maxUnits) << " 32-bit counters per frame); every frame costs an 11-byte "
        << "request and a 2N + 4 byte reply for N data bytes.";
    if (o.randomSeeds > 0 && !o.randomSizes.empty())
        out << " Random screens: " << o.randomSeeds << " per size, seeds from " << o.seed
            << ", figures are their means.";
    out << "\n\n";

    out << "| Screen | Variables | Frames: driver | one per variable | optimum | driver over optimum "
           "| Bytes/cycle: driver | one per variable | optimum |\n";
    out << "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const Row* r : samples) {
        out << "| " << r->screen.name << " | " << r->screen.vars.size() << " | " << r->driver.Frames() << " | "
            << r->perVar.Frames() << " | " << r->optimum.Frames() << " | "
            << Fixed(Excess(r->driver, r->optimum), 1) << " % | " << r->driver.WireBytes() << " | "
            << r->perVar.WireBytes() << " | " << r->optimum.WireBytes() << " |\n";
    }
    for (size_t i = 0; i < bySize.size(); ++i) {
        const auto& g = bySize[i];
        if (g.empty())
            continue;
        out << "| random (mean of " << g.size() << ") | " << o.randomSizes[i] << " | "
            << Fixed(Mean(g, [](const Row& r) { return r.driver.Frames(); }), 1) << " | "
            << Fixed(Mean(g, [](const Row& r) { return r.perVar.Frames(); }), 1) << " | "
            << Fixed(Mean(g, [](const Row& r) { return r.optimum.Frames(); }), 1) << " | "
            << Fixed(Mean(g, [](const Row& r) { return Excess(r.driver, r.optimum); }), 1) << " % | "
            << Fixed(Mean(g, [](const Row& r) { return r.driver.WireBytes(); }), 0) << " | "
            << Fixed(Mean(g, [](const Row& r) { return r.perVar.WireBytes(); }), 0) << " | "
            << Fixed(Mean(g, [](const Row& r) { return r.optimum.WireBytes(); }), 0) << " |\n";
    }

    out << "\nCycle time of one poll cycle in ms, driver / one per variable / optimum:\n\n";
    out << "| Screen | Variables |";
    for (int b : kBauds)
        out << " " << b << " baud |";
    out << "\n|---|---:|";
    for (int i = 0; i < kBaudCount; ++i)
        out << "---:|";
    out << "\n";
    auto cell = [&](double d, double n, double p) {
        return Fixed(d, 0) + QString::fromLatin1(" / ") + Fixed(n, 0) + QString::fromLatin1(" / ") + Fixed(p, 0);
    };
    for (const Row* r : samples) {
        out << "| " << r->screen.name << " | " << r->screen.vars.size() << " |";
        for (int b : kBauds)
            out << " "
                << cell(r->driver.CycleMs(b, o.turnaroundMs), r->perVar.CycleMs(b, o.turnaroundMs),
                        r->optimum.CycleMs(b, o.turnaroundMs))
                << " |";
        out << "\n";
    }
    for (size_t i = 0; i < bySize.size(); ++i) {
        const auto& g = bySize[i];
        if (g.empty())
            continue;
        out << "| random (mean of " << g.size() << ") | " << o.randomSizes[i] << " |";
        for (int b : kBauds) {
            const double t = o.turnaroundMs;
            out << " "
                << cell(Mean(g, [&](const Row& r) { return r.driver.CycleMs(b, t); }),
                        Mean(g, [&](const Row& r) { return r.perVar.CycleMs(b, t); }),
                        Mean(g, [&](const Row& r) { return r.optimum.CycleMs(b, t); }))
                << " |";
        }
        out << "\n";
    }

    out << "\nLeast cycle time at each baud rate (frames and gaps weighed by their line time), in ms, and "
           "how much longer the driver's cycle is:\n\n";
    out << "| Screen | Variables |";
    for (int b : kBauds)
        out << " " << b << " baud |";
    out << "\n|---|---:|";
    for (int i = 0; i < kBaudCount; ++i)
        out << "---:|";
    out << "\n";
    auto slower = [](double driver, double least) { return least > 0 ? 100.0 * (driver - least) / least : 0.0; };
    for (const Row* r : samples) {
        out << "| " << r->screen.name << " | " << r->screen.vars.size() << " |";
        for (int i = 0; i < kBaudCount; ++i) {
            const double d = r->driver.CycleMs(kBauds[i], o.turnaroundMs);
            const double f = r->fastest[i].CycleMs(kBauds[i], o.turnaroundMs);
            out << " " << Fixed(f, 0) << " (" << Signed(slower(d, f), 1) << " %) |";
        }
        out << "\n";
    }
    for (size_t k = 0; k < bySize.size(); ++k) {
        const auto& g = bySize[k];
        if (g.empty())
            continue;
        out << "| random (mean of " << g.size() << ") | " << o.randomSizes[k] << " |";
        for (int i = 0; i < kBaudCount; ++i) {
            const int b = kBauds[i];
            const double t = o.turnaroundMs;
            const double d = Mean(g, [&](const Row& r) { return r.driver.CycleMs(b, t); });
            const double f = Mean(g, [&](const Row& r) { return r.fastest[i].CycleMs(b, t); });
            out << " " << Fixed(f, 0) << " (" << Signed(slower(d, f), 1) << " %) |";
        }
        out << "\n";
    }

    out << "\nFrames off the optimum, by planning group (screens from files one by one; random screens summed):\n\n";
    out << "| Screen | Group: driver frames / optimum frames |\n|---|---|\n";
    auto groups = [](const Plan& d, const Plan& opt) {
        QStringList parts;
        for (int b = 0; b < 12; ++b) {
            if (d.framesByBucket[b] != opt.framesByBucket[b])
                parts << QString::fromLatin1("%1: %2 / %3")
                             .arg(QString::fromLatin1(fxbench::kBucketNames[b]))
                             .arg(d.framesByBucket[b])
                             .arg(opt.framesByBucket[b]);
        }
        return parts.isEmpty() ? QString::fromLatin1("none") : parts.join(QString::fromLatin1(", "));
    };
    for (const Row* r : samples)
        out << "| " << r->screen.name << " | " << groups(r->driver, r->optimum) << " |\n";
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
        out << "| all random screens | " << groups(sumD, sumO) << " |\n";

    double worst = 0;
    QString worstName;
    for (const Row* r : samples) {
        if (worstName.isEmpty() || Excess(r->driver, r->optimum) > worst) {
            worst = Excess(r->driver, r->optimum);
            worstName = r->screen.name;
        }
    }
    if (!samples.empty())
        out << "\nLargest excess over the optimum in frames on the screens from files: " << Fixed(worst, 1)
            << " % (" << worstName << ").\n";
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
        for (int k = 0; k < o.randomSeeds; ++k)
            {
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

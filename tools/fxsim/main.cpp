// fxsim: a simulated FX controller on a pseudo-terminal, a serial port or a
// TCP port (as a serial device server carries a line).
//
// Exit status: 0 after SIGINT/SIGTERM/SIGHUP, 1 when the device fails, the
// memory dump cannot be written (opened, written, flushed or closed) or a
// second stop signal cuts the exit short, 2 for a bad command line or memory
// file.
#include "FxController.h"
#include "Options.h"
#include "Replay.h"
#include "SerialLine.h"
#include "Server.h"
#include "StopSignals.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using fxsim::FxController;
using fxsim::Options;

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "fxsim: %s\n", what.c_str());
    std::exit(1);
}

// The line served: the pty master made here (its slave kept open as well,
// so that the master keeps reading, no EIO and no hang-up, while no host has
// it), the serial port, or the TCP client of the moment.
void OpenLine(const Options& o, fxserial::Line* line, fxserial::Listener* listener)
{
    std::string error;
    if (!o.listen.empty()) {
        if (!listener->Listen(o.listen, &error)) Fail(error);
        return;
    }
    const bool ok = o.port.empty() ? line->CreatePty(o.line, &error) : line->Open(o.port, o.line, &error);
    if (!ok) Fail(error);
    if (o.verbose && !line->Note().empty()) std::fprintf(stderr, "fxsim: %s\n", line->Note().c_str());
    if (!o.link.empty() && !line->Link(o.link, &error)) Fail("--link " + error);
}

// The counts of frames and faults, on stderr at exit.
void PrintCounts(const FxController::Stats& s, uint64_t overflow)
{
    auto f = [&s](FxController::Fault k) { return static_cast<unsigned long long>(s.faults[static_cast<int>(k)]); };
    std::fprintf(stderr,
                 "fxsim: %llu frames: %llu reads, %llu writes, %llu forces, %llu refused; faults: %llu drop, "
                 "%llu corrupt, %llu corrupt-many, %llu truncate, %llu nak, %llu late, %llu drop-request, "
                 "%llu corrupt-request; %llu stray bytes%s\n",
                 static_cast<unsigned long long>(s.frames), static_cast<unsigned long long>(s.reads),
                 static_cast<unsigned long long>(s.writes), static_cast<unsigned long long>(s.forces),
                 static_cast<unsigned long long>(s.naks), f(FxController::Fault::Drop),
                 f(FxController::Fault::CorruptOne), f(FxController::Fault::CorruptMany),
                 f(FxController::Fault::Truncate), f(FxController::Fault::Nak), f(FxController::Fault::Late),
                 f(FxController::Fault::DropRequest), f(FxController::Fault::CorruptRequest),
                 static_cast<unsigned long long>(s.discarded),
                 overflow ? (", " + std::to_string(overflow) + " replies not sent (host not reading)").c_str() : "");
}

// What the recording says of its line, applied where the command line does
// not say otherwise, and printed so that the engineer sees what the replay
// runs: nothing need be repeated on the command line.
void ApplyRecording(const std::string& path, const fxsim::Replay::Recorded& r, Options* o)
{
    std::string overridden;
    auto text = [](auto v) { return std::is_same<decltype(v), char>::value ? std::string(1, v) : std::to_string(v); };
    auto take = [&](const char* option, auto recorded, auto* field) {
        if (!o->given.count(option))
            *field = recorded;
        else if (*field != recorded)
            overridden += std::string(overridden.empty() ? "" : ", ") + option + " " + text(*field) +
                          " from the command line over the recorded " + text(recorded);
    };
    if (r.hasLine) {
        take("--baud", r.line.baud, &o->line.baud);
        take("--data-bits", r.line.dataBits, &o->line.dataBits);
        take("--parity", r.line.parity, &o->line.parity);
        take("--stop-bits", r.line.stopBits, &o->line.stopBits);
    }
    if (r.hasScan) {
        take("--scan-ms", r.scanMs, &o->scanMs);
        take("--scan-jitter", r.scanJitterMs, &o->scanJitterMs);
    }
    std::string turnaround = "no reply in it";
    const std::vector<int32_t>& t = r.turnaroundsUs;
    if (!t.empty()) {
        char range[96];
        std::snprintf(range, sizeof range, "%.1f / %.1f / %.1f ms (min / median / max)", t.front() / 1000.0,
                      t[t.size() / 2] / 1000.0, t.back() / 1000.0);
        turnaround = range;
    }
    std::fprintf(stderr,
                 "fxsim: replaying %s%s: line %s, scan %d ms + jitter %d ms (%s), replies at their recorded "
                 "turnaround, %s%s%s\n",
                 path.c_str(), r.tool.empty() ? "" : (" (" + r.tool + ")").c_str(), o->line.Text().c_str(), o->scanMs,
                 o->scanJitterMs, r.hasScan ? "fxhost's, for answers from memory" : "not recorded",
                 turnaround.c_str(), overridden.empty() ? "" : "; ", overridden.c_str());
}

// The memory file's load or the dump's save; false with the reason printed.
bool MemoryFileDone(bool ok, const QString& error)
{
    if (!ok)
        std::fprintf(stderr, "fxsim: %s\n", error.toLocal8Bit().constData());
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o = fxsim::ParseOptions(argc, argv);

    FxController plc;
    QString error;
    if (!o.memory.empty() && !MemoryFileDone(plc.LoadMemory(QString::fromLocal8Bit(o.memory.c_str()), &error), error))
        return 2;
    plc.SetFaults(o.rates, o.seed);

    plc.SetMaxBlockBytes(o.maxBytes);
    fxsim::Replay replay;
    std::string replayError;
    if (!o.replay.empty()) {
        if (!replay.Load(o.replay, &replayError)) {
            std::fprintf(stderr, "fxsim: --replay %s\n", replayError.c_str());
            return 2;
        }
        ApplyRecording(o.replay, replay.Recording(), &o);
    }

    fxserial::Line line;
    fxserial::Listener listener;
    OpenLine(o, &line, &listener);
    std::string signalError;
    const int wakeFd = fxsim::InstallStopSignals(&signalError);
    if (wakeFd < 0) Fail(signalError);
    const std::string where = listener.Fd() >= 0 ? "tcp:" + listener.Address() : line.Path();
    std::printf("fxsim: listening on %s\n", where.c_str());
    std::fflush(stdout);

    fxsim::Server server(o, plc, line, listener, wakeFd);
    if (!o.replay.empty()) server.SetReplay(&replay);
    int status = server.Run();
    if (o.replay.empty())
        PrintCounts(plc.GetStats(), server.Overflow());
    else
        replay.PrintSummary(server.Overflow());

    if (!o.dump.empty() && !MemoryFileDone(plc.SaveMemory(QString::fromLocal8Bit(o.dump.c_str()), &error), error))
        status = 1;
    line.Close();
    listener.Close();
    return status;
}

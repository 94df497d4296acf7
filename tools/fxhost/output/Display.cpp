#include "Display.h"

#include "CsvLog.h"
#include "JsonRecords.h"
#include "Stamp.h"
#include "TableView.h"
#include "Texts.h"

#include <cstdio>

namespace fxhost {

Display::Display(Mode mode, const std::vector<Variable>& vars, std::string header, bool commands, int periodMs)
    : mode_(mode), vars_(vars), cycleLines_(vars)
{
    if (mode_ == Mode::Table)
        table_ = std::make_unique<TableView>(vars, std::move(header), commands, periodMs);
    writer_ = std::thread([this] { WriterLoop(); });
}

Display::~Display() { StopWriter(); }

void Display::Post(std::function<void()> job)
{
    // After the summary the writer is gone: what still comes is written here.
    if (stopping_) {
        job();
        return;
    }
    jobs_.push_back(std::move(job));
    jobsReady_.notify_one();
}

// Runs the jobs in order; at the stop, those still queued first.
void Display::WriterLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        jobsReady_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty())
            return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

void Display::StopWriter()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    jobsReady_.notify_one();
    if (writer_.joinable())
        writer_.join();
}

bool Display::OpenCsv(const std::string& path, std::string* error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    csv_.reset(CsvLog::Open(path, vars_, error));
    return csv_ != nullptr;
}

void Display::WriteLine(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Display::Cycle(CycleReport r)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const bool line = !table_;
    if (table_ && !csv_) {
        table_->Cycle(std::move(r));
        return;
    }
    if (table_)
        table_->Cycle(r);
    Post([this, r = std::move(r), line, at = Now()] {
        if (csv_)
            csv_->Row(r, at);
        if (line && mode_ == Mode::Json) {
            cycleLines_.Write(r, at, &cycleLine_);
            WriteLine(cycleLine_);
        } else if (line) {
            WriteLine(CycleLine(vars_, r));
        }
    });
}

void Display::Event(const std::string& text, QJsonObject json)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (table_) {
        table_->Message(text);
        return;
    }
    Post([this, text, json = std::move(json), at = Now()]() mutable {
        WriteLine(mode_ == Mode::Json ? StampedLine(std::move(json), at) : text);
    });
}

void Display::Message(const std::string& text)
{
    Event(text, QJsonObject{{QStringLiteral("event"), QStringLiteral("message")},
                            {QStringLiteral("text"), QString::fromStdString(text)}});
}

bool Display::TerminalInputEnded()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return table_ && table_->InputEnded();
}

void Display::Finish(const Summary& s)
{
    // Everything reported before the summary is out before it.
    StopWriter();
    std::lock_guard<std::mutex> lock(mutex_);
    if (table_) {
        // The last frame stays in the terminal's scrollback above the summary.
        for (const std::string& l : table_->Close())
            WriteLine(l);
        table_.reset();
    }
    // A person at the terminal reads it in labelled lines; a pipe and
    // --plain keep the one line that scripts parse.
    if (mode_ == Mode::Table) {
        for (const std::string& l : SummaryLines(s))
            WriteLine(l);
        return;
    }
    WriteLine(mode_ == Mode::Json ? StampedLine(SummaryJson(s)) : SummaryText(s));
}

}  // namespace fxhost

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
    if (jobs_.size() >= kMaxQueuedJobs) {
        ++dropped_;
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
        const long long dropped = dropped_ - droppedSaid_;
        droppedSaid_ = dropped_;
        // The table says it on its status line: a line would write over it.
        if (dropped > 0 && table_)
            table_->Message("output fell behind, " + DroppedText(dropped));
        lock.unlock();
        if (dropped > 0 && mode_ != Mode::Table)
            WriteDropped(dropped);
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

std::string Display::DroppedText(long long records) const
{
    return std::to_string(records) +
           " record(s) not written: standard output's reader or the --csv file stopped taking them and "
           "fxhost's queue was full (polling went on)";
}

// Writer thread: output moves again after the queue overflowed.
void Display::WriteDropped(long long records)
{
    const std::string text = "output fell behind, " + DroppedText(records);
    if (mode_ != Mode::Json) {
        WriteLine(text);
        return;
    }
    WriteLine(StampedLine(QJsonObject{{QStringLiteral("event"), QStringLiteral("output_dropped")},
                                      {QStringLiteral("dropped"), static_cast<double>(records)},
                                      {QStringLiteral("text"), QString::fromStdString(text)}}));
}

bool Display::OpenCsv(const std::string& path, CsvExisting existing, std::string* error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    csv_.reset(CsvLog::Open(path, vars_, existing, error));
    return csv_ != nullptr;
}

void Display::OnSinkFailure(std::function<void(const char*)> stop) { stop_ = std::move(stop); }

void Display::SinkFailed(const std::string& message)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!sinkFailure_.empty())
            return;
        sinkFailure_ = message;
    }
    // The text stays as it is from here on: the stop keeps a pointer to it.
    if (stop_)
        stop_(sinkFailure_.c_str());
}

std::string Display::SinkFailure()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sinkFailure_;
}

void Display::SummaryNote(const std::string& key, const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    summaryNotes_.emplace_back(key, text);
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
        // After the first row lost the CSV is written no more: the run ends.
        if (csv_ && !csvFailed_ && !csv_->Row(r, at)) {
            csvFailed_ = true;
            SinkFailed(csv_->Error());
        }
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
    if (summaryLeftOut_)
        return;
    if (mode_ != Mode::Json) {
        // A person at the terminal reads it in labelled lines; a pipe and
        // --plain keep the one line that scripts parse.
        if (mode_ == Mode::Table || summaryInLines_) {
            for (const std::string& l : SummaryLines(s))
                WriteLine(l);
        } else {
            WriteLine(SummaryText(s));
        }
        if (dropped_ > 0)
            WriteLine("output: " + DroppedText(dropped_));
        for (const auto& note : summaryNotes_)
            WriteLine(note.first + ": " + note.second);
        return;
    }
    QJsonObject record = SummaryJson(s);
    QJsonObject summary = record.value(QStringLiteral("summary")).toObject();
    if (dropped_ > 0)
        summary.insert(QStringLiteral("output_dropped"), static_cast<double>(dropped_));
    for (const auto& note : summaryNotes_)
        summary.insert(QString::fromStdString(note.first), QString::fromStdString(note.second));
    record.insert(QStringLiteral("summary"), summary);
    WriteLine(StampedLine(record));
}

}  // namespace fxhost

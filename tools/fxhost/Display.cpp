#include "Display.h"

#include "CsvLog.h"
#include "JsonRecords.h"
#include "TableView.h"
#include "Texts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cstdarg>
#include <cstdio>

namespace fxhost {

std::string Printf(const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

Display::Display(Mode mode, const std::vector<Variable>& vars, std::string header, bool commands, int periodMs)
    : mode_(mode), vars_(vars)
{
    if (mode_ == Mode::Table)
        table_ = std::make_unique<TableView>(vars, std::move(header), commands, periodMs);
}

Display::~Display() = default;

bool Display::OpenCsv(const std::string& path, std::string* error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Queued jobs read csv_ without mutex_, so open it before the first Cycle().
    csv_.reset(CsvLog::Open(path, vars_, error));
    return csv_ != nullptr;
}

void Display::WriteLine(const std::string& line)
{
    const std::string l = line + "\n";
    std::fwrite(l.data(), 1, l.size(), stdout);
    std::fflush(stdout);
}

void Display::Cycle(const CycleReport& r)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (csv_)
        csv_->Row(r);
    if (table_)
        table_->Cycle(r);
    else
        WriteLine(mode_ == Mode::Json ? StampedLine(CycleJson(vars_, r)) : CycleLine(vars_, r));
}

void Display::Event(const std::string& text, QJsonObject json)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (table_)
        table_->Message(text);
    else
        WriteLine(mode_ == Mode::Json ? StampedLine(std::move(json)) : text);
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
    std::lock_guard<std::mutex> lock(mutex_);
    if (table_) {
        // The last frame stays in the terminal's scrollback above the summary.
        for (const std::string& l : table_->Close())
            WriteLine(l);
        table_.reset();
    }
    WriteLine(mode_ == Mode::Json ? StampedLine(SummaryJson(s)) : SummaryText(s));
}

}  // namespace fxhost

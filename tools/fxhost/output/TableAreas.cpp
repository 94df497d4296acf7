// The rows between the table's status lines and its command line: the
// variables over the latest messages, or the message log.
#include "TableView.h"

#include "Printf.h"
#include "TableLines.h"

#include <curses.h>

#include <algorithm>

namespace fxhost {

namespace {

using Style = TableView::Style;
using Line = TableView::Line;
using table::kLogKeys;

// A dim rule of dashes across the width with a text in it.
Line Rule(const std::string& text, int width)
{
    const std::string head = "--" + text;
    return {{head + std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(head.size()))), '-'),
             Style::Dim}};
}

}  // namespace

void TableView::DrawTable(int y, int rows, const std::vector<Line>& table, const std::deque<Logged>& messages,
                          size_t logged)
{
    const int w = COLS;
    // The messages take a sixth of the screen, and more for a newest one
    // that needs it, up to half of the rows left; and the rows the
    // variables leave free.
    const int room = std::max(0, rows - 2);
    const int total = static_cast<int>(table.size());
    int msgRows = std::clamp(LINES / 6, 3, 10);
    if (!messages.empty())
        msgRows = std::max(msgRows, static_cast<int>(table::Wrap(messages.back().text, w).size()));
    msgRows = std::max(std::min(msgRows, room / 2), room - total);
    const table::MessageArea area = table::LatestMessages(messages, w, msgRows);
    const int shownRows = room - msgRows;
    pageRows_ = std::max(1, shownRows - 1);
    scroll_ = std::clamp(scroll_, 0, std::max(0, total - shownRows));
    const std::string where = total > shownRows ? Printf(" rows %d-%d of %d, PgUp/PgDn ", scroll_ + 1,
                                                         std::min(total, scroll_ + shownRows), total)
                                                : std::string();
    PutLine(y++, Rule(where, w), w);
    for (int i = 0; i < shownRows && scroll_ + i < total; ++i)
        PutLine(y + i, table[static_cast<size_t>(scroll_ + i)], w);
    y += shownRows;
    const size_t hidden = logged - (messages.size() - area.hidden);
    const std::string earlier = hidden ? Printf(", %zu earlier", hidden) : std::string();
    // The header may have had no room for the commands: help names them.
    PutLine(y++, Rule(Printf(" messages%s; %s: message log%s ", earlier.c_str(), kLogKeys,
                             commands_ ? "; help: the commands" : ""),
                      w),
            w);
    y += msgRows - static_cast<int>(area.text.size());
    for (const Line& l : area.text)
        PutLine(y++, l, w);
}

void TableView::DrawLog(int y, int rows, const std::deque<Logged>& messages)
{
    const int w = COLS;
    const std::vector<Line> logLines = table::LogLines(messages, w);
    const int shownRows = std::max(0, rows - 1);
    const int total = static_cast<int>(logLines.size());
    pageRows_ = std::max(1, shownRows - 1);
    logEnd_ = std::max(0, total - shownRows);
    logScroll_ = std::clamp(logScroll_, 0, logEnd_);
    const std::string title =
        total ? Printf(" message log, lines %d-%d of %d (last %zu kept); Esc, %s: close ",
                       logScroll_ + 1, std::min(total, logScroll_ + shownRows), total, kMessagesKept, kLogKeys)
              : Printf(" message log: no messages yet; Esc, %s: close ", kLogKeys);
    PutLine(y++, Rule(title, w), w);
    for (int i = 0; i < shownRows && logScroll_ + i < total; ++i)
        PutLine(y + i, logLines[static_cast<size_t>(logScroll_ + i)], w);
    // At the end the log follows what comes.
    if (logScroll_ == logEnd_)
        logScroll_ = kScrollEnd;
}

}  // namespace fxhost

// The text of the table's screen, apart from drawing it: lines of styled
// pieces wrapped, fitted or cut to the terminal's width. The table's own.
#ifndef FXHOST_TABLE_LINES_H
#define FXHOST_TABLE_LINES_H

#include "TableView.h"

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace fxhost::table {

// What marks a line cut at the screen's edge.
constexpr char kCutMarker = '>';
// The keys that open and close the message log, as the screen names them.
constexpr char kLogKeys[] = "F2 or Tab";

// Characters of a line, every piece together.
int Width(const TableView::Line& l);
// Text wrapped at spaces into lines of at most width, nothing left out: a
// word longer than the width is broken; a newline starts a line.
std::vector<std::string> Wrap(const std::string& text, int width);
// Wrap() in at most maxLines lines, the last one cut with the marker when
// more is left.
std::vector<TableView::Line> Fold(const std::string& text, int width, size_t maxLines,
                                  TableView::Style style = TableView::Style::Normal);
// A header of fields apart by two spaces or more, in one line of width:
// the fields that fit, in order, whole; one that does not is left out.
std::string FitHeader(const std::string& header, int width);

// The latest messages in rows lines (oldest first in texts): whole messages
// only, the newest at the bottom; the newest alone cut with a pointer to the
// log when it needs more than rows.
struct MessageArea {
    std::vector<TableView::Line> text;
    size_t hidden = 0;  // messages above the shown ones
};
MessageArea LatestMessages(const std::deque<TableView::Logged>& log, int width, int rows);
// The variables as the table shows them, in rows of width: each variable's
// values in rows that fit (a word's hex pattern beside it where that costs
// no row), its age beside the values on its first row; the values of a long
// one folded onto the rows after it. last and previous: the last two cycles,
// null none; sinceMs: since the last came, for the ages.
std::vector<TableView::Line> VariableRows(const std::vector<Variable>& vars, const CycleReport* last,
                                          const CycleReport* previous, double sinceMs, double periodMs, int width);
// Every logged message with its time, wrapped to width, oldest first.
std::vector<TableView::Line> LogLines(const std::deque<TableView::Logged>& log, int width);

}  // namespace fxhost::table

#endif

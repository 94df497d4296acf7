// The text of the table's screen, apart from drawing it: lines of styled
// pieces folded and cut to the terminal's width. The table's own.
#ifndef FXHOST_TABLE_LINES_H
#define FXHOST_TABLE_LINES_H

#include "TableView.h"

#include <cstddef>
#include <string>
#include <vector>

namespace fxhost::table {

// What marks a line cut at the screen's edge.
constexpr char kCutMarker = '>';

// Characters of a line, every piece together.
int Width(const TableView::Line& l);
// Text folded at spaces into lines of at most width, at most maxLines of
// them; the last one cut with the marker when more is left.
std::vector<TableView::Line> Fold(const std::string& text, int width, size_t maxLines,
                                  TableView::Style style = TableView::Style::Normal);

}  // namespace fxhost::table

#endif

// A controller's memory as fxhost saves and restores it: the ranges a backup
// reads, the elements of a memory file (fxsim's --memory format, one
// DEVICE=VALUE a line), and those elements cut into the pieces the driver
// sends as one frame each, for the reads and for the writes.
#ifndef FXHOST_MEMORY_IMAGE_H
#define FXHOST_MEMORY_IMAGE_H

#include "DriverApi.h"
#include "Variables.h"

#include <cstdint>
#include <map>
#include <utility>
#include <string>
#include <vector>

namespace fxhost {

// One element and its value as the controller holds it: a bit 0 or 1, a word
// its 16 bits, a 32-bit counter its 32 (unsigned, as fxsim's --dump writes).
struct Cell {
    const fx::RegisterType* reg = nullptr;
    int elem = 0;
    uint32_t value = 0;
    bool operator<(const Cell& o) const { return reg->id != o.reg->id ? reg->id < o.reg->id : elem < o.elem; }
};

// The element's name as the controller numbers it: D100, X17, 32CV200.
std::string CellName(const fx::RegisterType& t, int elem);

// What a backup reads when no range is given: the data a host may write (D,
// M, S, Y, TV, CV, 32CV); with all, the inputs, the contacts of T and C and
// the system devices (X, T, C, SM, SD) as well. Each as a range text.
std::vector<std::string> DefaultRanges(bool all);

// A range: a device alone ("D": all of it), "D100..D199", or a variable as
// fxhost names it ("D100:100"). Bits of data registers are backed up with
// their registers and are refused here.
bool ParseRange(const DriverApi& api, const std::string& text, Variable* out, std::string* error);

// The range cut into reads of one frame each at maxUnits (bit devices in
// whole bytes from element 0), as AddListOnceReadVar cuts them: a read that
// fails names exactly its elements.
std::vector<Variable> ReadPieces(const DriverApi& api, const Variable& range, int maxUnits, std::string* error);

// The characters on the line, request and reply, of the one frame that
// reads or writes the piece (a frame's elements; a bit written alone is a
// force).
int FrameChars(const Variable& piece, bool write);

// The values of a piece read, as cells.
std::vector<Cell> CellsOf(const Variable& v, const QByteArray& bytes);

// The cells, sorted, cut into runs of consecutive elements of one device of
// at most per(type) elements each, as variables.
std::vector<Variable> RunsOf(const DriverApi& api, const std::vector<Cell>& sorted, int maxUnits, bool forWrite,
                             std::string* error);
// The write of a run's cells (their values from the sorted cells).
WriteRequest WriteOf(const Variable& run, const std::vector<Cell>& sorted);

// A piece by its device and first element.
using PieceKey = std::pair<int, int>;
inline PieceKey KeyOf(const Variable& v) { return {static_cast<int>(v.reg->id), v.elem}; }
// The values of the pieces read, by piece.
using PiecesRead = std::map<PieceKey, std::vector<Cell>>;

// The cells of a file against the values read of runs that cover them: the
// elements that differ (the file's cell and what was read), the runs not read.
struct Difference {
    Cell file;
    uint32_t read = 0;
};
struct Compared {
    std::vector<Difference> differ;
    std::vector<Variable> unread;
    long long same = 0;
};
Compared CompareCells(const std::vector<Cell>& sorted, const std::vector<Variable>& runs, const PiecesRead& read);

// Contiguous spans of the variables, merged where they meet: "D0..D999, M0..M511".
std::string SpansText(std::vector<Variable> vars);

// A memory file's text: header lines as comments, every cell, then the
// elements not read, as comments.
std::string MemoryText(const std::vector<std::string>& header, const std::vector<Cell>& cells,
                       const std::vector<std::string>& unread);
// Reads a memory file; each element once (a repeat is refused, as it could
// not be restored as written). Sorted.
bool ReadMemoryFile(const DriverApi& api, const std::string& path, std::vector<Cell>* cells, std::string* error);
bool ParseMemoryText(const DriverApi& api, const std::string& text, std::vector<Cell>* cells, std::string* error);

}  // namespace fxhost

#endif

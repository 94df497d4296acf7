// Address services for the host's project editor: checking an address text
// against a register type, converting it to an element number, and laying out
// the addresses of many copies of an object.
//
// Everything here works on its arguments alone: no driver state, no lock, no
// mutable static data, so any thread may call it at any time, also before the
// host has set the driver up. Ranges, bases, offsets, limits and limit texts
// come from the register table; the messages belong to this module and go
// through QObject::tr (context "QObject"). A language of 0 selects the Chinese
// text, 1 the English text, anything else no text at all.
//
// The exported functions CheckAddrCorrect, AddrStringToInt and AddrMutilCopy
// are declared in Mitsubishi_FX.h.
#ifndef FX_HOST_INTERFACE_H
#define FX_HOST_INTERFACE_H

#include "Mitsubishi_FX.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace fx {

// Whether regType suits the kind of address an object wants (addrKind 0 a bit
// address, 1 a word address). Bit devices and "D_bit" fit 0 only; word devices
// and every unknown name fit 1 only; other kinds fit nothing. Returns 1 on a
// fit and leaves message alone; returns -2 on a mismatch and sets message to
// the mismatch text (left as it was for a language other than 0 and 1).
int fn_checkAddrType(QString& message, QString regType, int language, int addrKind);

// Run generators behind AddrMutilCopy. A run of runLength addresses starts at
// the source address startNum, which is not emitted; copy i (1 .. runLength-1)
// has the number startNum + i * step, computed without int overflow. A copy
// inside 0 .. limit-1 is appended with its own text and number. A copy at or
// past limit, and equally one that falls below 0 (a negative startNum or
// step) or beyond int, is appended as an over-limit entry: limitText with the
// number limit. The result is 2 when any over-limit entry was made, else 1
// (also when runLength <= 1 and nothing is appended). Both append to the lists
// and never clear them.
//
// Decimal text "%u" of the number.
int Dec_MultiCopy(QStringList& addrTexts, QVector<int>& addrNums, int startNum, int runLength,
                  int step, int limit, QString limitText);
// Word.bit text of a "D_bit" number: "%u" of number / 16, ".", "%02u" of
// number % 16, so 49 is "3.01".
int ddd_dd_MultiCopy(QStringList& addrTexts, QVector<int>& addrNums, int startNum, int runLength,
                     int step, int limit, QString limitText);

}  // namespace fx

#endif

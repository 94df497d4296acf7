// The controller's memory as text: one "TYPE NUMBER = VALUE" assignment a line
// (format in FxController.h).
#include "FxController.h"

#include <QFile>

#include <cstring>

namespace fxsim {

namespace {

// Reads and writes controller memory as text. Loading cuts the text into lines and strips
// comments. The part left of "=" is resolved to a register type and element first, because the
// value on the right is then checked against that type's width. Each accepted line is stored at
// once through SetBit or SetWord. Dumping walks the register table the other way and writes
// non-zero elements in the notation the loader takes. The parsers report failure as text in why,
// and an empty why means success.
struct Assignment {
    const fx::RegisterType* type = nullptr;
    int element = 0;
    int64_t value = 0;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

QByteArray Trimmed(const QByteArray& s)
{
    int from = 0;
    int to = s.size();
    while (from < to && IsBlank(s.at(from))) ++from;
    while (to > from && IsBlank(s.at(to - 1))) --to;
    return s.mid(from, to - from);
}

// Longest register type name that starts the text.
const fx::RegisterType* MatchType(const QByteArray& text, int* nameLen)
{
    const fx::RegisterType* best = nullptr;
    int bestLen = 0;
    // Names can be prefixes of one another: D_bit100.3 also starts with D, and stopping there
    // would leave "_bit100.3" as the number. Between names of equal length the first table entry
    // wins.
    for (const fx::RegisterType& t : fx::kRegisterTypes) {
        const int len = static_cast<int>(std::strlen(t.name));
        if (len > bestLen && text.startsWith(t.name)) {
            best = &t;
            bestLen = len;
        }
    }
    *nameLen = bestLen;
    return best;
}

// Unsigned number of at most 10 digits in the given base; -1 when the text
// is empty, too long or holds another character.
int64_t Digits(const QByteArray& s, int base)
{
    // Ten digits keep v far inside int64_t even in base 16, where the largest result is below
    // 2^40.
    if (s.isEmpty() || s.size() > 10) return -1;
    int64_t v = 0;
    for (char c : s) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        // The base check also rejects decimal digits too large for octal, so "18" fails in base 8.
        if (d < 0 || d >= base) return -1;
        v = v * base + d;
    }
    return v;
}

QString Latin(const QByteArray& s) { return QString::fromLatin1(s); }

bool ParseAddress(const QByteArray& left, Assignment* a, QString* why)
{
    int nameLen = 0;
    const fx::RegisterType* t = MatchType(left, &nameLen);
    if (!t) {
        *why = QStringLiteral("unknown register type in \"%1\"").arg(Latin(left));
        return false;
    }
    // Trimming again allows blanks between type and number, as in "D 100".
    const QByteArray number = Trimmed(left.mid(nameLen));
    const QString range = QStringLiteral("%1: address out of range (%2%3..%2%4)")
                              .arg(Latin(left), QString::fromLatin1(t->name));
    if (t->kind == fx::ElemKind::DBit) {
        const int wordBits = 8 * fx::HostBytesPerElement(fx::ElemKind::Word16);
        const int dot = number.indexOf('.');
        const int64_t word = dot < 0 ? -1 : Digits(number.left(dot), 10);
        const QByteArray bitText = dot < 0 ? QByteArray() : number.mid(dot + 1);
        // An empty bit text comes back from Digits as -1, so a missing point and "100." end in the
        // same message.
        const int64_t bit = bitText.size() > 2 ? -1 : Digits(bitText, 10);
        if (word < 0 || bit < 0) {
            *why = QStringLiteral("\"%1\": a data register bit is written word.bit, e.g. D_bit100.3").arg(Latin(left));
            return false;
        }
        // The capacity of this type counts bits, so it is divided by the word width to limit the
        // word number.
        if (word >= t->capacity / wordBits || bit >= wordBits) {
            *why = range.arg(QStringLiteral("0.0"), QString::fromLatin1(t->limitText));
            return false;
        }
        a->type = t;
        // Bits are numbered through all words: with 16-bit words, D_bit100.3 is element 100 * 16 +
        // 3 = 1603.
        a->element = static_cast<int>(word * wordBits + bit);
        return true;
    }
    const int64_t written = Digits(number, t->numberBase);
    if (written < 0) {
        *why = QStringLiteral("\"%1\": not a%2 address").arg(Latin(left),
                                                              t->numberBase == 8 ? QStringLiteral("n octal")
                                                                                 : QStringLiteral(" decimal"));
        return false;
    }
    if (written < t->writtenOffset || written >= t->writtenLimit) {
        *why = range.arg(QString::number(t->writtenOffset, t->numberBase), QString::fromLatin1(t->limitText));
        return false;
    }
    a->type = t;
    // Elements count from 0 whatever the first written number is: with an offset of 200, a written
    // 205 is element 5.
    a->element = static_cast<int>(written - t->writtenOffset);
    return true;
}

// Needs a->type already set by ParseAddress, since the permitted range depends on it.
bool ParseValue(const QByteArray& right, Assignment* a, QString* why)
{
    QByteArray s = right;
    const bool negative = s.startsWith('-');
    if (negative) s.remove(0, 1);
    int64_t v = -1;
    // The sign is already off, so "-0x10" gives -16. A bare "0x" leaves no digits and is refused.
    if (s.startsWith("0x") || s.startsWith("0X"))
        v = s.size() > 2 + 8 ? -1 : Digits(s.mid(2), 16);
    else
        v = Digits(s, 10);
    if (v < 0) {
        *why = QStringLiteral("\"%1\": not a number").arg(Latin(right));
        return false;
    }
    if (negative) v = -v;
    // A word takes its width unsigned, or down to its lowest two's complement.
    const bool bit = a->type->kind == fx::ElemKind::Bit || a->type->kind == fx::ElemKind::DBit;
    // A 16-bit word accepts -32768..65535. The shifts below are done in int64_t so that a 32-bit
    // width does not overflow.
    const int width = 8 * fx::HostBytesPerElement(a->type->kind);
    const int64_t low = bit ? 0 : -(int64_t(1) << (width - 1));
    const int64_t high = bit ? 1 : (int64_t(1) << width) - 1;
    if (v < low || v > high) {
        *why = bit ? QStringLiteral("%1: a bit takes 0 or 1").arg(Latin(right))
                   : QStringLiteral("%1: value out of range (%2..%3)").arg(Latin(right)).arg(low).arg(high);
        return false;
    }
    a->value = v;
    return true;
}

}  // namespace

// Stops at the first bad line; assignments from the lines before it have already been stored.
bool FxController::LoadMemoryText(const QByteArray& text, QString* error)
{
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        const int hash = line.indexOf('#');
        if (hash >= 0) line.truncate(hash);
        line = Trimmed(line);
        if (line.isEmpty()) continue;

        QString why;
        Assignment a;
        const int eq = line.indexOf('=');
        if (eq < 0)
            why = QStringLiteral("\"%1\": expected TYPE NUMBER=VALUE").arg(Latin(line));
        else if (ParseAddress(Trimmed(line.left(eq)), &a, &why))
            ParseValue(Trimmed(line.mid(eq + 1)), &a, &why);
        // why starts empty for each line, so it alone tells whether either parser failed and
        // a.type may be used below.
        if (!why.isEmpty()) {
            if (error) *error = QStringLiteral("line %1: %2").arg(i + 1).arg(why);
            return false;
        }
        if (a.type->kind == fx::ElemKind::Bit || a.type->kind == fx::ElemKind::DBit)
            SetBit(a.type->id, a.element, a.value != 0);
        else
            SetWord(a.type->id, a.element, static_cast<uint32_t>(a.value));
    }
    return true;
}

bool FxController::LoadMemory(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray text = file.readAll();
    QString why;
    if (!LoadMemoryText(text, &why)) {
        if (error) *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    return true;
}

QByteArray FxController::DumpMemory() const
{
    QByteArray out("# FX controller memory: non-zero elements\n");
    // One flag per memory byte, so that a bit reachable through two types is written once, under
    // the type that comes first in bitOrder.
    std::vector<bool> covered(kMemoryBytes, false);
    const fx::RegId bitOrder[] = {fx::RegId::X, fx::RegId::Y, fx::RegId::S, fx::RegId::T,
                                  fx::RegId::C, fx::RegId::SM, fx::RegId::M};
    const fx::RegId wordOrder[] = {fx::RegId::TV, fx::RegId::CV, fx::RegId::CV32, fx::RegId::SD, fx::RegId::D};
    // Reverse of ParseAddress: adds the offset back and uses the type's base, so element 8 of an
    // octal type with offset 0 is written as 10.
    auto written = [](const fx::RegisterType& t, int element) {
        return QByteArray(t.name) + QByteArray::number(element + t.writtenOffset, t.numberBase);
    };
    for (fx::RegId id : bitOrder) {
        for (const fx::RegisterType& t : fx::kRegisterTypes) {
            if (t.id != id) continue;
            std::vector<int> mine;
            for (int n = 0; n < t.capacity; ++n) {
                const int byte = t.readBase + n / 8;
                if (covered[static_cast<size_t>(byte)]) continue;
                // The byte is noted at its first bit but marked only after the whole type is done;
                // marking it here would skip its other seven bits.
                if (n % 8 == 0) mine.push_back(byte);
                if (GetBit(id, n)) out += written(t, n) + "=1\n";
            }
            for (int byte : mine) covered[static_cast<size_t>(byte)] = true;
        }
    }
    for (fx::RegId id : wordOrder) {
        for (const fx::RegisterType& t : fx::kRegisterTypes) {
            if (t.id != id) continue;
            for (int n = 0; n < t.capacity; ++n) {
                // Printed unsigned, so a 32-bit value has at most ten digits, which is what Digits
                // accepts.
                const uint32_t v = GetWord(id, n);
                if (v != 0) out += written(t, n) + '=' + QByteArray::number(v) + '\n';
            }
        }
    }
    return out;
}

// The write is only done once the buffered bytes reached the file: a full
// device (/dev/full) fails at the flush, not at the write.
bool FxController::SaveMemory(const QString& path, QString* error) const
{
    QFile file(path);
    const QByteArray text = DumpMemory();
    // The steps stop at the first failure, and a short write counts as one.
    const bool saved = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size() &&
                       file.flush();
    // Read before close(), which can change the file's error state.
    QString why = saved ? QString() : file.errorString();
    file.close();
    // An error that first appears on closing also fails the save, but never replaces an earlier
    // reason.
    if (why.isEmpty() && file.error() != QFileDevice::NoError)
        why = file.errorString();
    if (!why.isEmpty()) {
        if (error) *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    return true;
}

}  // namespace fxsim

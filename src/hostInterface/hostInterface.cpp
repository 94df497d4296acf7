#include "hostInterface/hostInterface.h"

#include "common/RegisterTable.h"

#include <QLatin1Char>
#include <QObject>
#include <climits>
#include <cstdint>

namespace {

constexpr int kBitsPerWord = 16;  // "D_bit": bits of one data register

struct Message {
    const char* zh;
    const char* en;
};

QString Translate(const Message& m, int language)
{
    if (language == 0)
        return QObject::tr(m.zh);
    if (language == 1)
        return QObject::tr(m.en);
    return QString();
}

Message MismatchMessage()
{
    return {QT_TRANSLATE_NOOP("QObject", "寄存器和地址类型不匹配!"),
            QT_TRANSLATE_NOOP("QObject", "The register and address type isn't match!")};
}

Message EmptyMessage()
{
    return {QT_TRANSLATE_NOOP("QObject", "寄存器地址不能为空!"),
            QT_TRANSLATE_NOOP("QObject", "The register address can not be null!")};
}

Message SpaceMessage()
{
    return {QT_TRANSLATE_NOOP("QObject", "寄存器地址不能包含空格!"),
            QT_TRANSLATE_NOOP("QObject", "The register address can not contain spaces!")};
}

Message NoRegisterMessage()
{
    return {QT_TRANSLATE_NOOP("QObject", "无此寄存器!"),
            QT_TRANSLATE_NOOP("QObject", "Didn't have this register!")};
}

Message OverLimitQuestion()
{
    return {QT_TRANSLATE_NOOP("QObject", "复制已超出地址最大限制, 是否继续复制?"),
            QT_TRANSLATE_NOOP("QObject", "Copy has exceeded the maximum limit of the address, "
                                         "and whether to continue copying?")};
}

// The format and range a user is shown when an address is refused.
Message RangeMessage(fx::RegId id)
{
    switch (id) {
    case fx::RegId::X:
    case fx::RegId::Y:
        return {QT_TRANSLATE_NOOP("QObject", "地址格式:ooo, 范围:0~377"),
                QT_TRANSLATE_NOOP("QObject", "Address Format:ooo, range:0~377")};
    case fx::RegId::M:
    case fx::RegId::D:
        return {QT_TRANSLATE_NOOP("QObject", "地址格式:dddd, 范围:0~7999"),
                QT_TRANSLATE_NOOP("QObject", "Address Format:dddd, range:0~7999")};
    case fx::RegId::SM:
    case fx::RegId::SD:
        return {QT_TRANSLATE_NOOP("QObject", "地址格式:dddd, 范围:8000~8255"),
                QT_TRANSLATE_NOOP("QObject", "Address Format:dddd, range:8000~8255")};
    case fx::RegId::S:
        return {QT_TRANSLATE_NOOP("QObject", "地址格式:ddd, 范围:0~999"),
                QT_TRANSLATE_NOOP("QObject", "Address Format:ddd, range:0~999")};
    case fx::RegId::T:
    case fx::RegId::C:
    case fx::RegId::TV:
        return {QT_TRANSLATE_NOOP("QObject", "地址格式:ddd, 范围:0~255"),
                QT_TRANSLATE_NOOP("QObject", "Address Format:ddd, range:0~255")};
    case fx::RegId::CV:
        return {QT_TRANSLATE_NOOP("QObject", "地址格式:ddd, 范围:0~199"),
                QT_TRANSLATE_NOOP("QObject", "Address Format:ddd, range:0~199")};
    case fx::RegId::CV32:
        return {QT_TRANSLATE_NOOP("QObject", "地址格式:ddd, 范围:200~255"),
                QT_TRANSLATE_NOOP("QObject", "Address Format:ddd, range:200~255")};
    case fx::RegId::DBit:
        return {QT_TRANSLATE_NOOP("QObject", "地址格式:ddd.DD, 范围:0.0~7999.15, DD位地址0~15"),
                QT_TRANSLATE_NOOP("QObject",
                                  "Address Format:ddd, range:0.0~7999.15, DD-bit addresses 0~15")};
    case fx::RegId::None:
        break;
    }
    return NoRegisterMessage();
}

bool IsBitGroup(const fx::RegisterType* type)
{
    return type && (type->kind == fx::ElemKind::Bit || type->kind == fx::ElemKind::DBit);
}

// "word.bit" to word * 16 + bit; -1 when the text is not exactly one point
// between a convertible word and a bit 0..15 of at most two characters, or
// when the number does not fit an int.
int DBitElement(const QString& text)
{
    const QLatin1Char point('.');
    if (text.count(point) != 1)
        return -1;
    const int at = text.indexOf(point);
    bool ok = false;
    const int word = text.left(at).toInt(&ok, 10);
    if (!ok)
        return -1;
    const QString bitPart = text.mid(at + 1);
    const int bit = bitPart.toInt(&ok, 10);
    if (!ok || bit < 0 || bit >= kBitsPerWord || bitPart.size() > 2)
        return -1;
    const int64_t element = int64_t(word) * kBitsPerWord + bit;
    if (element < INT_MIN || element > INT_MAX)
        return -1;
    return int(element);
}

QString DecimalText(int number) { return QString::asprintf("%u", unsigned(number)); }

QString OctalText(int number) { return QString::asprintf("%o", unsigned(number)); }

QString WordBitText(int number)
{
    return QString::asprintf("%u.%02u", unsigned(number / kBitsPerWord),
                             unsigned(number % kBitsPerWord));
}

// The common body of every run: `copies` entries after the source address.
// Numbers are computed in 64 bits (|i * step| < 2^62), so a run never wraps
// around into the range; anything outside 0 .. limit-1 becomes an over-limit
// entry, and only numbers inside it are ever formatted.
template <typename TextOf>
int AppendRun(QStringList& addrTexts, QVector<int>& addrNums, int startNum, int64_t copies,
              int step, int limit, const QString& limitText, TextOf textOf)
{
    int status = 1;
    if (copies <= 0)
        return status;
    if (copies <= INT_MAX - addrTexts.size())
        addrTexts.reserve(addrTexts.size() + int(copies));
    if (copies <= INT_MAX - addrNums.size())
        addrNums.reserve(addrNums.size() + int(copies));
    for (int64_t i = 1; i <= copies; ++i) {
        const int64_t number = int64_t(startNum) + i * step;
        if (number < 0 || number >= limit) {
            addrTexts.append(limitText);
            addrNums.append(limit);
            status = 2;
        } else {
            addrTexts.append(textOf(int(number)));
            addrNums.append(int(number));
        }
    }
    return status;
}

}  // namespace

namespace fx {

int fn_checkAddrType(QString& message, QString regType, int language, int addrKind)
{
    const int fitting = IsBitGroup(FindRegisterType(regType)) ? 0 : 1;
    if (addrKind == fitting)
        return 1;
    if (language == 0 || language == 1)
        message = Translate(MismatchMessage(), language);
    return -2;
}

int Dec_MultiCopy(QStringList& addrTexts, QVector<int>& addrNums, int startNum, int runLength,
                  int step, int limit, QString limitText)
{
    return AppendRun(addrTexts, addrNums, startNum, int64_t(runLength) - 1, step, limit, limitText,
                     DecimalText);
}

int ddd_dd_MultiCopy(QStringList& addrTexts, QVector<int>& addrNums, int startNum, int runLength,
                     int step, int limit, QString limitText)
{
    return AppendRun(addrTexts, addrNums, startNum, int64_t(runLength) - 1, step, limit, limitText,
                     WordBitText);
}

}  // namespace fx

extern "C" {

// The first failed check decides: type against object kind, empty text,
// space, then the range. Only U+0020 counts as a space here; other white space
// is left to the conversion, which skips it at either end.
FX_EXPORT QString CheckAddrCorrect(const QString& regType, const QString& addrText,
                                   int32_t* addrValue, int32_t elemCount, int32_t language,
                                   int32_t addrKind)
{
    QString result;
    if (fx::fn_checkAddrType(result, regType, language, addrKind) < 0)
        return result;
    if (addrText.isEmpty())
        return Translate(EmptyMessage(), language);
    if (addrText.contains(QLatin1Char(' ')))
        return Translate(SpaceMessage(), language);

    const int n = AddrStringToInt(regType, addrText);
    if (addrValue)
        *addrValue = n;

    const fx::RegisterType* type = fx::FindRegisterType(regType);
    if (!type)
        return Translate(NoRegisterMessage(), language);
    if (n >= 0 && int64_t(n) + elemCount <= type->capacity)
        return result;
    return Translate(RangeMessage(type->id), language);
}

// Element number of an address text: the written number in the type's base
// less the type's offset ("D_bit": word * 16 + bit). A text that cannot be
// converted, or whose element number would not fit an int, gives -1 less the
// offset, which is always negative and so refused by the range check.
FX_EXPORT int32_t AddrStringToInt(QString regType, QString addrText)
{
    const fx::RegisterType* type = fx::FindRegisterType(regType);
    if (type && type->kind == fx::ElemKind::DBit)
        return DBitElement(addrText);

    const int base = type ? type->numberBase : 10;
    const int offset = type ? type->writtenOffset : 0;
    const int unconvertible = -1 - offset;
    bool ok = false;
    const int written = addrText.toInt(&ok, base);
    if (!ok)
        return unconvertible;
    const int64_t element = int64_t(written) - offset;
    if (element < INT_MIN)
        return unconvertible;
    return int(element);
}

// Texts and numbers of copyCount copies in the written numbering of the type
// (octal for "X"/"Y", "SM"/"SD" from 8000, "32CV" from 200, word * 16 + bit
// for "D_bit"). A copy at or past the type's limit, and equally one whose
// number falls below 0 through a negative startNum or step, is entered as the
// largest address with the limit as its number; then the over-limit question
// is returned. An unknown type yields empty lists and an empty text.
FX_EXPORT QString AddrMutilCopy(const QString& regType, int32_t startNum, int32_t copyCount,
                                int32_t step, QStringList& addrTexts, QVector<int>& addrNums,
                                int32_t language)
{
    addrTexts.clear();
    addrNums.clear();
    const fx::RegisterType* type = fx::FindRegisterType(regType);
    if (!type)
        return QString();

    const QString limitText = QString::fromLatin1(type->limitText);
    const int limit = type->writtenLimit;
    // The run counts the source address too. No list can hold INT_MAX
    // copies, so a run length saturated at INT_MAX loses nothing.
    const int runLength = copyCount < INT_MAX ? copyCount + 1 : INT_MAX;
    int status;
    if (type->kind == fx::ElemKind::DBit)
        status = fx::ddd_dd_MultiCopy(addrTexts, addrNums, startNum, runLength, step, limit, limitText);
    else if (type->numberBase == 8)
        status = AppendRun(addrTexts, addrNums, startNum, int64_t(runLength) - 1, step, limit, limitText,
                           OctalText);
    else
        status = fx::Dec_MultiCopy(addrTexts, addrNums, startNum, runLength, step, limit, limitText);

    if (status != 2)
        return QString();
    return Translate(OverLimitQuestion(), language);
}

}  // extern "C"

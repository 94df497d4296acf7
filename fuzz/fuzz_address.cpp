// Address services: any register type name and any text into
// CheckAddrCorrect and AddrStringToInt, any run into AddrMutilCopy.
//
// Invariants: an accepted address is the number AddrStringToInt gives; for
// an object of one element or more it lies in its type's range and, written
// back in the type's notation (by AddrMutilCopy, a copy at step 0), converts
// to the same element and is accepted again; a rejection always has a message in languages 0 and 1 and
// never one in any other; a run has exactly copyCount entries, each either
// inside the range and converting back to its own number, or the over-limit
// entry; the over-limit question comes exactly when one was made.
#include "fuzz_support.h"

#include <QStringList>
#include <QVector>

namespace {

using fxfuzz::Input;

QString Text(Input& in)
{
    const uint8_t how = in.Byte() % 4;
    const QByteArray raw = in.Bytes(24);
    switch (how) {
    case 0: return QString::fromUtf8(raw);
    case 1: return QString::fromLatin1(raw);
    case 2: {
        // Digits, points, signs and spaces: texts close to valid ones.
        static const char kChars[] = "0123456789.+- 0123456789";
        QString s;
        for (char c : raw)
            s.append(QLatin1Char(kChars[uint8_t(c) % (sizeof kChars - 1)]));
        return s;
    }
    default: return QString::number(qint64(int32_t(in.U32())) % 200000);
    }
}

// The element an address text designates, computed the long way round: the
// canonical text of `element` in the type's notation.
QString Canonical(const QString& type, const fx::RegisterType* t, int element)
{
    QStringList texts;
    QVector<int> nums;
    const int written = element + t->writtenOffset;
    AddrMutilCopy(type, written, 1, 0, texts, nums, 1);
    FUZZ_CHECK(texts.size() == 1 && nums.size() == 1, "a copy at step 0 gave %d texts", int(texts.size()));
    FUZZ_CHECK(nums.first() == written, "%s copy at step 0 of %d is numbered %d", t->name, written, nums.first());
    return texts.first();
}

void CheckOne(Input& in)
{
    const QString type = in.Type();
    const QString text = Text(in);
    const int elemCount = in.Bit() ? in.Range(-2, 40) : int(in.U32());
    const int language = in.Byte() % 4;  // 0, 1 and two without text
    const int addrKind = in.Byte() % 3;
    const fx::RegisterType* t = fx::FindRegisterType(type);

    const int converted = AddrStringToInt(type, text);
    int value = 0x5A5A5A5A;
    const QString message = CheckAddrCorrect(type, text, &value, elemCount, language, addrKind);
    if (language > 1)
        FUZZ_CHECK(message.isEmpty(), "a message for language %d", language);
    if (value != 0x5A5A5A5A)
        FUZZ_CHECK(value == converted, "CheckAddrCorrect gave %d, AddrStringToInt %d", value, converted);

    // The decision, apart from its text.
    int probe = 0x5A5A5A5A;
    const bool accepted = CheckAddrCorrect(type, text, &probe, elemCount, 1, addrKind).isEmpty();
    if (language <= 1)
        FUZZ_CHECK(accepted == message.isEmpty(), "languages 1 and %d disagree", language);
    if (!accepted)
        return;

    FUZZ_CHECK(t != nullptr, "an address of an unknown type was accepted");
    FUZZ_CHECK(probe == converted, "accepted with %d, converts to %d", probe, converted);
    FUZZ_CHECK(converted >= 0 && int64_t(converted) + elemCount <= t->capacity,
               "accepted element %d (count %d) outside 0..%d", converted, elemCount, t->capacity - 1);
    FUZZ_CHECK(addrKind == ((t->kind == fx::ElemKind::Bit || t->kind == fx::ElemKind::DBit) ? 0 : 1),
               "a %s address accepted for kind %d", t->name, addrKind);

    // The range test is n + elemCount <= capacity, signed: an object of no
    // elements (a count of 0 or less) is accepted past the end.
    if (elemCount < 1)
        return;
    FUZZ_CHECK(converted < t->capacity, "accepted element %d of %s", converted, t->name);
    const QString canon = Canonical(type, t, converted);
    FUZZ_CHECK(AddrStringToInt(type, canon) == converted, "%s %s is element %d, written back as %s gives %d",
               t->name, text.toUtf8().constData(), converted, canon.toUtf8().constData(),
               AddrStringToInt(type, canon));
    int again = -1;
    FUZZ_CHECK(CheckAddrCorrect(type, canon, &again, elemCount, 1, addrKind).isEmpty() && again == converted,
               "written back as %s, %s %d is refused", canon.toUtf8().constData(), t->name, converted);
}

void CopyRun(Input& in)
{
    const QString type = in.Type();
    const fx::RegisterType* t = fx::FindRegisterType(type);
    const int start = in.Bit() ? in.Number() : int(in.U32());
    const int copies = in.Range(-3, 600);
    const int step = in.Bit() ? in.Range(-20, 400) : int(in.U32());
    const int language = in.Byte() % 3;
    QStringList texts = {QStringLiteral("stale")};
    QVector<int> nums = {-7};
    const QString question = AddrMutilCopy(type, start, copies, step, texts, nums, language);

    if (!t) {
        FUZZ_CHECK(texts.isEmpty() && nums.isEmpty() && question.isEmpty(), "a run for an unknown type");
        return;
    }
    const int expected = copies > 0 ? copies : 0;
    FUZZ_CHECK(texts.size() == expected && nums.size() == expected, "%d copies gave %d texts, %d numbers",
               copies, int(texts.size()), int(nums.size()));
    const QString limitText = QString::fromLatin1(t->limitText);
    bool over = false;
    for (int i = 0; i < expected; ++i) {
        const int64_t n = int64_t(start) + int64_t(i + 1) * step;
        if (n < 0 || n >= t->writtenLimit) {
            FUZZ_CHECK(nums[i] == t->writtenLimit && texts[i] == limitText, "copy %d of %s: %s / %d", i,
                       t->name, texts[i].toUtf8().constData(), nums[i]);
            over = true;
            continue;
        }
        FUZZ_CHECK(nums[i] == int(n), "copy %d numbered %d, not %lld", i, nums[i], (long long)n);
        FUZZ_CHECK(AddrStringToInt(type, texts[i]) == int(n) - t->writtenOffset, "copy %s of %s converts to %d",
                   texts[i].toUtf8().constData(), t->name, AddrStringToInt(type, texts[i]));
    }
    FUZZ_CHECK(question.isEmpty() == (!over || language > 1), "question %d with over-limit entries %d",
               int(!question.isEmpty()), int(over));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    for (int i = 0; i < 64 && !in.Empty(); ++i) {
        if (in.Byte() % 4 == 0)
            CopyRun(in);
        else
            CheckOne(in);
    }
    return 0;
}

// Host calls: any register type, address and count into GetRegisterData,
// SetRegisterData, AddListReadVar, AddListWriteVar, AddListOnceReadVar and
// ReCreatReadVarList, followed by exchanges that build and answer the
// frames of what was queued.
//
// ASan sees accesses outside the driver instance; the areas of the image lie
// side by side inside it, so each call is also checked against an image
// model: GetRegisterData changes no image byte and yields exactly the
// elements inside the area; SetRegisterData changes only the elements it
// names, inside their area, to the values given; queued entries lie inside
// their type's range and a frame's size; a stored reply changes only the
// elements of its request.
#include "FxController.h"
#include "fuzz_support.h"

#include <algorithm>
#include <vector>

namespace {

using fxfuzz::Input;

// Stated apart from the driver's tables of units on purpose: an independent oracle.
// Elements of the area behind a type, in the unit the host counts
// (bits for bit types and "D_bit", words, counters).
long long AreaElements(const fx::RegisterType* t)
{
    const fxfuzz::AreaSpan s = fxfuzz::SpanOf(t->area);
    switch (t->kind) {
    case fx::ElemKind::Bit: return 8LL * (long long)s.count;
    case fx::ElemKind::DBit: return 16LL * (long long)s.count;
    default: return (long long)s.count;
    }
}

// Element e of the image in host value format.
uint32_t ImageElement(const unsigned char* image, const fx::RegisterType* t, long long e)
{
    const fxfuzz::AreaSpan s = fxfuzz::SpanOf(t->area);
    const unsigned char* a = image + s.offset;
    switch (t->kind) {
    case fx::ElemKind::Bit: return (a[e / 8] >> (e % 8)) & 1;
    case fx::ElemKind::DBit: {
        uint16_t w;
        std::memcpy(&w, a + 2 * (e / 16), 2);
        return (w >> (e % 16)) & 1;
    }
    case fx::ElemKind::Word16: {
        uint16_t w;
        std::memcpy(&w, a + 2 * e, 2);
        return w;
    }
    case fx::ElemKind::Word32: {
        uint32_t w;
        std::memcpy(&w, a + 4 * e, 4);
        return w;
    }
    }
    return 0;
}

void SetImageElement(unsigned char* image, const fx::RegisterType* t, long long e, uint32_t v)
{
    const fxfuzz::AreaSpan s = fxfuzz::SpanOf(t->area);
    unsigned char* a = image + s.offset;
    switch (t->kind) {
    case fx::ElemKind::Bit:
        a[e / 8] = uint8_t(v ? a[e / 8] | (1u << (e % 8)) : a[e / 8] & ~(1u << (e % 8)));
        break;
    case fx::ElemKind::DBit: {
        uint16_t w;
        std::memcpy(&w, a + 2 * (e / 16), 2);
        w = uint16_t(v ? w | (1u << (e % 16)) : w & ~(1u << (e % 16)));
        std::memcpy(a + 2 * (e / 16), &w, 2);
        break;
    }
    case fx::ElemKind::Word16: {
        const uint16_t w = uint16_t(v);
        std::memcpy(a + 2 * e, &w, 2);
        break;
    }
    case fx::ElemKind::Word32: std::memcpy(a + 4 * e, &v, 4); break;
    }
}

// Elements [lo, hi) of a request first..first+n-1 that lie in the area.
void InArea(const fx::RegisterType* t, int first, int count, long long& lo, long long& hi)
{
    const long long n = fx::CountInElements(t, count);
    lo = std::max<long long>(first, 0);
    hi = std::min<long long>((long long)first + std::max<long long>(n, 0), AreaElements(t));
}

void GetValues(Input& in)
{
    const QString type = in.Type();
    const int first = in.Number();
    const int count = in.Count();
    QByteArray values = in.Bytes(24);
    const QByteArray prior = values;
    fxfuzz::ImageCopy before;
    before.Take();
    FUZZ_CHECK(GetRegisterData(type, first, in.Byte(), &values, count) == 1, "GetRegisterData is always 1");
    FUZZ_CHECK(before.Same(), "GetRegisterData changed the image");

    const fx::RegisterType* t = fx::FindRegisterType(type);
    if (!t) {
        FUZZ_CHECK(values == prior, "an unknown type changed the values");
        return;
    }
    long long lo, hi;
    InArea(t, first, count, lo, hi);
    const int width = fx::HostBytesPerElement(t->kind);
    if (hi <= lo) {
        FUZZ_CHECK(values == prior, "a request outside the area changed the values");
        return;
    }
    if (first < 0 && values == prior)
        return;  // a request from before element 0 may be refused whole
    const long long produced = (hi - first) * width;  // bytes up to the last element inside
    FUZZ_CHECK(values.size() == std::max<long long>(prior.size(), produced), "%lld bytes for %lld elements",
               (long long)values.size(), hi - lo);
    for (long long e = lo; e < hi; ++e) {
        uint32_t got = 0;
        for (int b = width - 1; b >= 0; --b)
            got = got << 8 | uint8_t(values.at(int((e - first) * width + b)));
        FUZZ_CHECK(got == ImageElement(before.bytes, t, e), "%s element %lld read as %u", t->name, e, got);
    }
    // Bytes before the first element inside: as they were, or 0 where the
    // array had to grow.
    for (long long i = 0; i < (lo - first) * width; ++i) {
        const char want = i < prior.size() ? prior.at(int(i)) : '\0';
        FUZZ_CHECK(values.at(int(i)) == want, "byte %lld before the area changed", i);
    }
}

// The entries SetRegisterData queued: inside the type's range, each within
// one frame, and all of the call's entries or none.
// The entry sizes are stated apart from common/BlockForm on purpose: an independent oracle.
void CheckQueuedEntries(const fx::RegisterType* t, const QString& type, int first, int count, int result,
                        int listBefore, const ComInfo& info)
{
    // Queued entries: inside the type's range, each within one frame.
    for (int i = listBefore; i < PLC_driver.writeList.size(); ++i) {
        const RW_VAR& w = PLC_driver.writeList.at(i);
        FUZZ_CHECK(t && t->id != fx::RegId::X, "a write of %s was queued", type.toLatin1().constData());
        const long long n = fx::CountInElements(t, w.regCount);
        FUZZ_CHECK(w.regAddr >= 0 && n >= 1 && w.regAddr + n <= t->capacity, "write entry %s %d count %d",
                   t->name, w.regAddr, w.regCount);
        if (t->kind == fx::ElemKind::Bit || t->kind == fx::ElemKind::DBit)
            FUZZ_CHECK(w.regCount == 1 && w.data.size() == 1, "bit write of %d elements", w.regCount);
        else
            // A counter is never split, so it takes two units even when a frame allows one.
            FUZZ_CHECK(w.regCount <= std::max(fx::WordsPerFrame(info.maxUnits), t->kind == fx::ElemKind::Word32 ? 2 : 1) &&
                           w.data.size() == 2 * w.regCount,
                       "word write of %d units, %d bytes", w.regCount, int(w.data.size()));
    }
    FUZZ_CHECK(result == 0 || result == PLC_driver.writeList.size(), "SetRegisterData returned %d, list holds %d",
               result, PLC_driver.writeList.size());
    // All of the call's entries or none: one per bit, one per block of words.
    if (t && t->id != fx::RegId::X) {
        const long long lo = std::max<long long>(first, 0);
        const long long hi = std::min<long long>(static_cast<long long>(first) + fx::CountInElements(t, count), t->capacity);
        const bool bits = t->kind == fx::ElemKind::Bit || t->kind == fx::ElemKind::DBit;
        const long long block = t->kind == fx::ElemKind::Word32 ? fx::CountersPerFrame(info.maxUnits)
                                                                 : fx::WordsPerFrame(info.maxUnits);
        const long long entries = count <= 0 || hi <= lo ? 0 : (bits ? hi - lo : (hi - lo + block - 1) / block);
        if (result > 0)
            FUZZ_CHECK(PLC_driver.writeList.size() - listBefore == entries, "queued %d of %lld entries",
                       PLC_driver.writeList.size() - listBefore, entries);
        else
            FUZZ_CHECK(entries == 0 || listBefore + entries > fx_contract::kListLimit,
                       "a write of %lld entries refused with %d waiting", entries, listBefore);
    }
}

void SetValues(Input& in, ComInfo& info)
{
    const QString type = in.Type();
    const int first = in.Number();
    int count = in.Count();
    QByteArray values = in.Bytes(24);
    const QByteArray prior = values;
    const bool direct = in.Bit();
    info.runMode = direct ? in.Byte() % 2 : 2;
    PLC_driver.lastFailed = in.Bit();
    if (!direct && (count > 3000 || count < -3000))
        count %= 3000;  // the write list holds 1024 entries; a longer run is only dropped

    const fx::RegisterType* t = fx::FindRegisterType(type);
    fxfuzz::ImageCopy before;
    before.Take();
    const int listBefore = PLC_driver.writeList.size();
    const int result = SetRegisterData(type, first, in.Byte(), &values, count);
    FUZZ_CHECK(values == prior, "SetRegisterData changed the caller's values");

    const bool toImage = direct || PLC_driver.lastFailed.load();
    unsigned char want[sizeof(fx::LocalImage)];
    std::memcpy(want, before.bytes, sizeof want);
    if (t && toImage && !(!direct && t->id == fx::RegId::X)) {
        long long lo, hi;
        InArea(t, first, count, lo, hi);
        if (!direct) {
            // Queued writes reach the image only for elements that exist.
            lo = std::max<long long>(lo, 0);
            hi = std::min<long long>(hi, t->capacity);
        }
        const int width = fx::HostBytesPerElement(t->kind);
        for (long long e = lo; e < hi; ++e) {
            const long long at = (e - first) * width;
            if (at + width > values.size()) {
                if (direct)
                    continue;  // missing bytes leave the element alone
            }
            uint32_t v = 0;
            for (int b = width - 1; b >= 0; --b)
                v = v << 8 | (at + b < values.size() ? uint8_t(values.at(int(at + b))) : 0u);
            if (t->kind == fx::ElemKind::Bit || t->kind == fx::ElemKind::DBit)
                v = v == 1;
            SetImageElement(want, t, e, v);
        }
    }
    if (!direct && result == 0) {
        // Refused whole: no entry queued, nothing in the image.
        FUZZ_CHECK(PLC_driver.writeList.size() == listBefore, "a refused write queued %d entries",
                   PLC_driver.writeList.size() - listBefore);
        std::memcpy(want, before.bytes, sizeof want);
    }
    FUZZ_CHECK(std::memcmp(want, before.Now(), sizeof want) == 0,
               "SetRegisterData %s %d count %d (%s) changed the image unlike its elements: byte %ld",
               type.toLatin1().constData(), first, count, direct ? "direct" : "queued", [&] {
                   for (size_t i = 0; i < sizeof want; ++i)
                       if (want[i] != before.Now()[i])
                           return long(i);
                   return -1L;
               }());
    if (direct) {
        FUZZ_CHECK(result == 1, "a direct write returned %d", result);
        return;
    }
    CheckQueuedEntries(t, type, first, count, result, listBefore, info);
}

RW_VAR FuzzVar(Input& in)
{
    RW_VAR v = fxfuzz::FuzzRecord(in);
    v.accessKind = in.Byte() % 3;
    v.ownerKind = in.Byte() % 13;
    v.ownerId = in.Byte();
    v.data = in.Bytes(16);
    return v;
}

// The pieces' block form is stated apart from common/BlockForm on purpose: an independent oracle.
void OnceRead(Input& in, const ComInfo& info)
{
    RW_VAR v = FuzzVar(in);
    const fx::RegisterType* t = fx::FindRegisterType(v.regType);
    const int before = PLC_driver.onceReadList.size();
    const int after = AddListOnceReadVar(&v);
    FUZZ_CHECK(after == 0 ? PLC_driver.onceReadList.size() == before : after == PLC_driver.onceReadList.size(),
               "returned %d, list %d -> %d", after, before, PLC_driver.onceReadList.size());
    FUZZ_CHECK(PLC_driver.onceReadList.size() <= fx_contract::kListLimit, "once-read list holds %d",
               PLC_driver.onceReadList.size());
    if (!t)
        return;
    for (int i = before; i < PLC_driver.onceReadList.size(); ++i) {
        const RW_VAR& p = PLC_driver.onceReadList.at(i);
        switch (t->kind) {
        case fx::ElemKind::Bit:
            FUZZ_CHECK(p.regAddr >= 0 && p.regAddr % 8 == 0 && p.regCount >= 1 &&
                           p.regCount <= fx::BitBytesPerFrame(info.maxUnits) &&
                           p.regAddr / 8 + p.regCount <= (t->capacity + 7) / 8,
                       "once-read piece %s %d, %d bytes", t->name, p.regAddr, p.regCount);
            break;
        case fx::ElemKind::DBit:
            FUZZ_CHECK(p.regAddr >= 0 && p.regCount >= 1 && p.regCount <= fx::WordsPerFrame(info.maxUnits) &&
                           p.regAddr + p.regCount <= fx::kAreaDWords,
                       "once-read piece D_bit word %d, %d words", p.regAddr, p.regCount);
            break;
        case fx::ElemKind::Word16:
            FUZZ_CHECK(p.regAddr >= 0 && p.regCount >= 1 && p.regCount <= fx::WordsPerFrame(info.maxUnits) &&
                           p.regAddr + p.regCount <= t->capacity,
                       "once-read piece %s %d, %d words", t->name, p.regAddr, p.regCount);
            break;
        case fx::ElemKind::Word32:
            FUZZ_CHECK(p.regAddr >= 0 && p.regCount >= 2 && p.regCount - 1 <= fx::CountersPerFrame(info.maxUnits) &&
                           p.regAddr + p.regCount - 1 <= t->capacity,
                       "once-read piece 32CV %d, count %d", p.regAddr, p.regCount);
            break;
        }
    }
}

void Replan(Input& in)
{
    QList<Keyboard> keys;
    const int n = in.Byte() % 8;
    for (int i = 0; i < n; ++i)
        keys.append(fxfuzz::FuzzKey(in));
    const QList<Keyboard> copy = keys;
    const int blocks = ReCreatReadVarList(keys);
    FUZZ_CHECK(blocks == PLC_driver.readList.size(), "planned %d blocks, list holds %d", blocks,
               PLC_driver.readList.size());
    FUZZ_CHECK(keys.size() == copy.size(), "the host's list changed");
}

// Builds and answers what is due; a stored reply changes only its request's elements.
void Exchange(Input& in, fxsim::FxController& plc)
{
    Protocol* p = ComCommunication();
    if (!p)
        return;
    const Protocol sent = *p;
    QByteArray reply = plc.Answer(p->sendData.left(p->sendLen));
    if (in.Bit() && reply.size() > 1) {
        // Any characters, framed well: the store must bound itself.
        QByteArray chars;
        for (int i = 1; i < reply.size() - 3; ++i)
            chars.append(char(in.Byte()));
        reply = fxtest::Framed(chars);
    }
    fxfuzz::ImageCopy before;
    before.Take();
    const int code = DataCom(&reply);
    if (code != 1) {
        FUZZ_CHECK(before.Same(), "a refused reply changed the image");
        return;
    }
    const fx::RegisterType* t = fx::FindRegisterType(sent.var.regType);
    fxfuzz::ByteRange r;
    if (t && sent.reqKind == 1) {
        const long long units = t->kind == fx::ElemKind::Bit ? sent.dataLen / 2
                                : t->kind == fx::ElemKind::Word32 ? sent.dataLen / 8
                                                                  : sent.dataLen / 4;
        const long long first = t->kind == fx::ElemKind::Bit
                                    ? ((long long)sent.var.regAddr - (((sent.var.regAddr % 8) + 8) % 8)) / 8
                                    : sent.var.regAddr;
        r = fxfuzz::ElementBytes(t->area, first, units, 1);
    }
    FUZZ_CHECK(before.ChangesWithin(r.from, r.to), "a reply for %s %d changed image byte %ld outside [%zu, %zu)",
               sent.var.regType.toLatin1().constData(), sent.var.regAddr, before.FirstChange(), r.from, r.to);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fxfuzz::ResetDriver();
    Input in(data, size);
    ComInfo info;
    info.maxUnits = in.Bit() ? in.Range(1, 64) : in.Range(-4, 400);
    info.retryLimit = in.Range(0, 2);
    info.useVarStation = in.Bit();
    SetComInfo(&info);
    fxsim::FxController plc;

    for (int step = 0; step < 400 && !in.Empty(); ++step) {
        switch (in.Byte() % 9) {
        case 0: GetValues(in); break;
        case 1: SetValues(in, info); break;
        case 2: {
            RW_VAR v = FuzzVar(in);
            const int before = PLC_driver.readList.size();
            FUZZ_CHECK(AddListReadVar(&v) == before + 1, "AddListReadVar did not append");
            break;
        }
        case 3: {
            RW_VAR v = FuzzVar(in);
            const int before = PLC_driver.writeList.size();
            FUZZ_CHECK(AddListWriteVar(&v) == (before < fx_contract::kListLimit ? before + 1 : 0), "AddListWriteVar count");
            break;
        }
        case 4: OnceRead(in, info); break;
        case 5: Replan(in); break;
        default:
            info.runMode = 2;
            Exchange(in, plc);
            break;
        }
    }
    fxfuzz::ResetDriver();
    return 0;
}

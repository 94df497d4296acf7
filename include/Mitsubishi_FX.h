// Mitsubishi FX serial link driver: what a host runtime compiles against.
//
// The host owns the serial port. It asks the driver for the next request
// frame (ComCommunication), transmits it, collects the reply and hands it back
// (DataCom). Screens read and write values through GetRegisterData and
// SetRegisterData from any thread; the editor uses the address services.
//
// The records below are shared with the host by layout: every integer is a
// signed 32-bit value and every QString/QByteArray member is one Qt implicitly
// shared value (a single pointer), so host and driver must use the same Qt
// major version. Do not add, remove or reorder fields.
//
// Locks: the driver has two non-recursive mutexes, the list mutex (variable
// lists and scheduler state) and the image mutex (local image). The list mutex
// is always taken before the image mutex. The callback runs on the
// communication thread with the list mutex held.
#ifndef MITSUBISHI_FX_H
#define MITSUBISHI_FX_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>

#if defined(MITSUBISHI_FX_BUILD)
#define FX_EXPORT __attribute__((visibility("default")))
#else
#define FX_EXPORT
#endif

// ---- Constants ----------------------------------------------------------
// The numbers of the contract by name. Values only: nothing here is a symbol
// of the library.
namespace fx_contract {
// DataCom results besides the give-up codes.
constexpr int32_t kDataComGood = 1;            // the reply was good
constexpr int32_t kDataComRepeat = 0;          // bad; the request is handed out again
constexpr int32_t kDataComNothingAsked = 100;  // no request was outstanding
// Entries the write list and the once-read list hold at most.
constexpr int32_t kListLimit = 1024;
// The owner of the records the driver builds itself (poll blocks, screen writes).
constexpr int32_t kDriverOwnerKind = 0;
constexpr int32_t kDriverOwnerId = -1;
// ComInfo.runMode: host writes are sent to the controller.
constexpr int32_t kRunModeSendWrites = 2;
// RW_VAR.accessKind.
constexpr int32_t kAccessRead = 0;
constexpr int32_t kAccessWrite = 1;
constexpr int32_t kAccessDBitRead = 2;  // the read half of a "D_bit" write
// Protocol.reqKind.
constexpr int32_t kReqRead = 1;   // data from reply index 1
constexpr int32_t kReqWrite = 0;  // a bare ACK
// The callback's result.
constexpr int32_t kCallbackDone = 1;
constexpr int32_t kCallbackGivenUp = 2;
}  // namespace fx_contract

// One variable, or one block of consecutive elements, of one register type.
struct RW_VAR {
    int32_t ownerKind = 0;   // owner category; 1..11 have return codes of their own
    int32_t ownerId = 0;     // owner identifier within its kind
    int32_t accessKind = 0;  // 0 read, 1 write, 2 read half of a "D_bit" write
    int32_t hostTag1 = 0;    // host word, copied from ComInfo into driver-built records
    int32_t hostTag2 = 0;
    int32_t reserved1 = 0;   // travels with the record, never read
    QString regType;         // "X" "Y" "M" "SM" "S" "T" "C" "D" "SD" "TV" "CV" "32CV" "D_bit"
    QString auxText;         // carried, never interpreted
    int32_t reserved2 = 0;
    int32_t regAddr = 0;     // first element number (docs/register-types.md)
    int32_t stationNo = 0;
    int32_t regCount = 0;    // number of elements ("32CV": 16-bit units, two per counter)
    int32_t auxWord1 = 0;
    int32_t auxWord2 = 0;
    QByteArray data;         // value bytes of a write, host value format
};

// One request frame in the driver's send queue.
struct Protocol {
    QByteArray sendData;     // the complete frame
    int32_t sendLen = 0;     // bytes of sendData to transmit
    int32_t recvLen = 0;     // exact length of a good reply
    int32_t reqKind = 0;     // 1 read (data from reply index 1), 0 write (bare ACK)
    int32_t dataLen = 0;     // data characters expected in the reply
    RW_VAR var;              // copy of the list entry the frame serves
    int32_t spare1 = 0;
    int32_t spare2 = 0;
    int32_t spare3 = 0;
};

// The host's settings and progress record. The host owns it; the driver keeps
// a pointer and reads/writes the words directly without a lock.
struct ComInfo {
    int32_t hostWord0 = 0;       // 0-3: not used by the driver
    int32_t hostWord1 = 0;
    int32_t hostWord2 = 0;
    int32_t hostWord3 = 0;
    int32_t maxUnits = 0;        // 4: largest request, words (word types) or bytes (bit types), > 0
    int32_t hostWord5 = 0;       // 5: not used by the driver
    int32_t defaultStation = 0;  // 6
    int32_t retryLimit = 0;      // 7: failed replies tolerated before an entry is given up
    int32_t failCount = 0;       // 8: driver: failed replies since the last give-up
    int32_t useVarStation = 0;   // 9: nonzero: once-reads and writes keep the host's station
    int32_t statWordA = 0;       // 10: zeroed by SetComInfo
    int32_t batchTotal = 0;      // 11: driver: frames queued for the current entry
    int32_t batchDone = 0;       // 12: driver: of those, answered well
    int32_t statWordB = 0;       // 13: zeroed by SetComInfo
    int32_t hostTag1 = 0;        // 14
    int32_t hostTag2 = 0;        // 15
    int32_t runMode = 0;         // 16: 2 = host writes are sent to the controller
    int32_t cycleDone = 0;       // 17: driver: 1 once a whole poll cycle completed
    int32_t callbackArg = 0;     // 18: first argument of every callback
};

// One variable to poll, as the host's screens hold it. The driver reads only
// auxText, regType, regCount and regAddr.
struct Keyboard {
    QString name;
    uint8_t flag1 = 0;
    uint8_t flag2 = 0;
    uint8_t flag3 = 0;
    uint8_t flag4 = 0;
    QString text2;
    QString auxText;
    QString regType;
    int32_t regCount = 0;
    int32_t unused = 0;
    int32_t regAddr = 0;
};

// Notification: (ComInfo.callbackArg, ownerKind, ownerId, result 1 done / 2 given up).
// Called on the thread that called DataCom, with the list mutex held: it must
// not call AddListWriteVar, AddListOnceReadVar, ReCreatReadVarList,
// SetRegisterData, DataCom or ComCommunication. Its result is ignored.
typedef int32_t (*CallBackFuncIntf)(int32_t callbackArg, int32_t ownerKind, int32_t ownerId,
                                    int32_t result);

class Mitsubishi_FX;

extern "C" {

// The one driver instance, constructed when the library is loaded and
// destroyed when it is unloaded. Opaque to hosts.
FX_EXPORT extern Mitsubishi_FX PLC_driver;

// Stores the host's record (zeroing its statWordA and statWordB). The record
// must outlive the driver's use. Call before communication starts. No lock.
FX_EXPORT void SetComInfo(ComInfo* info);

// Stores the callback and a context word (kept, unused). Call before the first
// reply is handed in. No lock.
FX_EXPORT void RegistCallBackFuncIntf(CallBackFuncIntf callback, int32_t context);

// Stores three words; no further effect. Any thread. No lock.
FX_EXPORT void FlashLocalRegister(int32_t a1, int32_t a2, int32_t a3);

// Appends a copy of a block-form record to the poll list; returns the list's
// length. Takes no lock: call only while no other thread uses the driver.
FX_EXPORT int32_t AddListReadVar(RW_VAR* var);

// Appends a copy to the write list and returns the list's length (1024 for
// the record that takes the last place), or 0 when the list was full: the
// record is then not queued and no callback comes for it. A null record
// changes nothing and returns the length. An entry of more than 127 words is
// sent in consecutive frames of at most maxUnits words (clamped to 1..127)
// and is done when all are acknowledged. Any thread. Takes the list mutex.
FX_EXPORT int32_t AddListWriteVar(RW_VAR* var);

// Converts the record to block form, cuts it into requests of at most
// maxUnits and queues the pieces not already waiting: all of them, or none
// when they do not all fit into the list (1024), decided under one hold of
// the list mutex. Returns the once-read list's length when they were queued
// (or all were waiting already), 0 when they did not fit: nothing was queued
// and no callback comes for it. 0 also for a null record or a negative
// regAddr. A record that makes no piece (a word count of 0 or less, a 32CV
// count of 1, a start past the type's range) queues nothing and returns the
// length. The record
// is changed in place to the last piece. Any thread after SetComInfo. Takes
// the list mutex.
FX_EXPORT int32_t AddListOnceReadVar(RW_VAR* var);

// Replans the poll list from the host's variables (the list is not changed);
// returns the number of blocks. Any thread after SetComInfo. Takes the list mutex.
FX_EXPORT int32_t ReCreatReadVarList(QList<Keyboard>& vars);

// Next request to transmit, or null when nothing is due. The record stays
// owned by the driver and valid until DataCom removes it. Communication thread
// only; takes the list mutex (and the image mutex inside it) when it starts a
// new entry. An entry no frame can be built for (a write of "X", an unknown
// type) is given up at once: the call returns null and the callback may run
// inside it with result 2.
FX_EXPORT Protocol* ComCommunication();

// Hands in the reply to the request last returned (an empty array when none
// came; the caller keeps ownership). Returns 1 good, 0 bad and will be repeated,
// otherwise the code of an entry given up after its retries (11+k, 41+k, 71+k;
// docs/return-codes.md), or 100 when no request was outstanding (nothing is
// stored or changed then). Communication thread only. Takes the image mutex to
// store a reply (the list mutex first for the read half of a "D_bit" write),
// then the list mutex to advance the lists; the callback runs inside that.
FX_EXPORT int32_t DataCom(QByteArray* reply);

// Copies regCount elements from the local image into *values in the host
// value format (1 byte per bit, 2 per word low byte first, 4 per 32-bit
// counter). Always returns 1. Any thread. Takes the image mutex.
FX_EXPORT int32_t GetRegisterData(const QString& regType, int32_t regAddr, int32_t stationNo,
                                  QByteArray* values, int32_t regCount);

// Writes values: straight into the image when ComInfo.runMode is not 2, else
// queued as write entries, all of them or none under one hold of the list
// mutex. Returns 1, the write list's length, or 0 when nothing was queued
// (input type, unknown type, no element in range, or the entries do not all
// fit into the list: the image is then left unchanged and no callback comes
// for it). Any thread after SetComInfo. Takes the list mutex and the image
// mutex one after the other, never both. *values stays the caller's.
FX_EXPORT int32_t SetRegisterData(const QString& regType, int32_t regAddr, int32_t stationNo,
                                  QByteArray* values, int32_t regCount);

// Editor: checks an address text for a register type. Returns an empty text
// when accepted, else the message (language 0 Chinese, 1 English). Writes the
// element number to *addrValue once the type, empty and space checks pass.
// Any thread; uses no driver state.
FX_EXPORT QString CheckAddrCorrect(const QString& regType, const QString& addrText,
                                   int32_t* addrValue, int32_t elemCount, int32_t language,
                                   int32_t addrKind);

// Editor: element number of an address text, negative when it cannot be
// converted. Any thread; uses no driver state.
FX_EXPORT int32_t AddrStringToInt(QString regType, QString addrText);

// Editor: address texts and numbers of copyCount copies of an object, each
// step further. A copy past the range, or below 0, is entered with the range's
// largest address as its text and the limit as its number. Returns an empty
// text, or the over-limit question when such copies were made. Any thread;
// uses no driver state; the lists are the caller's.
FX_EXPORT QString AddrMutilCopy(const QString& regType, int32_t startNum, int32_t copyCount,
                                int32_t step, QStringList& addrTexts, QVector<int>& addrNums,
                                int32_t language);

// ---- Extensions ---------------------------------------------------------
// Beyond the host contract: a host that never calls these sees exactly the
// behaviour above.

// Tells the driver what the line costs, so that ReCreatReadVarList plans the
// poll list of least wire time per cycle instead of by the grouping rule:
// charTimeNs is the time of one character on the line in nanoseconds
// (1,041,667 at 9600 baud 7E1, 10 bits a character), turnaroundUs the
// controller's turnaround per frame in microseconds. Zero or negative values
// go back to the grouping rule. Takes effect at the next ReCreatReadVarList;
// the plan already in use is kept until then. Any thread; no lock (the two
// values are stored together as one atomic word).
FX_EXPORT void SetLineTiming(int32_t charTimeNs, int32_t turnaroundUs);

}  // extern "C"

// The layouts are part of the contract with the host. P is the size of a
// pointer and of a Qt shared value: 8 on 64-bit x86, 4 on 32-bit ARM.
#include <cstddef>
namespace fx_layout {
constexpr std::size_t P = sizeof(void*);
constexpr std::size_t RoundUp(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }
static_assert(sizeof(QString) == P && sizeof(QByteArray) == P, "Qt shared values are one pointer");
static_assert(offsetof(RW_VAR, ownerKind) == 0 && offsetof(RW_VAR, ownerId) == 4 &&
              offsetof(RW_VAR, accessKind) == 8 && offsetof(RW_VAR, hostTag1) == 12 &&
              offsetof(RW_VAR, hostTag2) == 16 && offsetof(RW_VAR, reserved1) == 20 &&
              offsetof(RW_VAR, regType) == 24 && offsetof(RW_VAR, auxText) == 24 + P &&
              offsetof(RW_VAR, reserved2) == 24 + 2 * P && offsetof(RW_VAR, regAddr) == 28 + 2 * P &&
              offsetof(RW_VAR, stationNo) == 32 + 2 * P && offsetof(RW_VAR, regCount) == 36 + 2 * P &&
              offsetof(RW_VAR, auxWord1) == 40 + 2 * P && offsetof(RW_VAR, auxWord2) == 44 + 2 * P &&
              offsetof(RW_VAR, data) == 48 + 2 * P && sizeof(RW_VAR) == 48 + 3 * P,
              "RW_VAR layout");
static_assert(offsetof(Protocol, sendData) == 0 && offsetof(Protocol, sendLen) == P &&
              offsetof(Protocol, recvLen) == P + 4 && offsetof(Protocol, reqKind) == P + 8 &&
              offsetof(Protocol, dataLen) == P + 12 && offsetof(Protocol, var) == P + 16 &&
              offsetof(Protocol, spare1) == 64 + 4 * P && offsetof(Protocol, spare2) == 68 + 4 * P &&
              offsetof(Protocol, spare3) == 72 + 4 * P && sizeof(Protocol) == RoundUp(76 + 4 * P, P),
              "Protocol layout");
static_assert(offsetof(ComInfo, maxUnits) == 16 && offsetof(ComInfo, retryLimit) == 28 &&
              offsetof(ComInfo, failCount) == 32 && offsetof(ComInfo, batchTotal) == 44 &&
              offsetof(ComInfo, runMode) == 64 && offsetof(ComInfo, cycleDone) == 68 &&
              offsetof(ComInfo, callbackArg) == 72 && sizeof(ComInfo) == 76,
              "ComInfo layout: 19 words");
static_assert(offsetof(Keyboard, name) == 0 && offsetof(Keyboard, flag1) == P &&
              offsetof(Keyboard, flag4) == P + 3 && offsetof(Keyboard, text2) == 2 * P &&
              offsetof(Keyboard, auxText) == 3 * P && offsetof(Keyboard, regType) == 4 * P &&
              offsetof(Keyboard, regCount) == 5 * P && offsetof(Keyboard, unused) == 5 * P + 4 &&
              offsetof(Keyboard, regAddr) == 5 * P + 8 && sizeof(Keyboard) == RoundUp(5 * P + 12, P),
              "Keyboard layout");
}  // namespace fx_layout

#endif

// fxhost's way back in step after a failed exchange: the search for a
// well-framed reply of one length, the lengths owed and the sync read sent
// for them, and the scanner that looks for the sync read's reply in what
// comes, however the line hands it over.
#include "InStep.h"
#include "common/BlockForm.h"
#include "common/FxFrame.h"
#include "common/RegisterTable.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace {

using fxhost::FindFramedReply;
using fxhost::LineStep;
using fxhost::SyncRead;
using fxhost::SyncScanner;

// STX, the characters, ETX and their sum.
QByteArray Frame(const QByteArray& chars)
{
    QByteArray f = QByteArray(1, fx::STX) + chars + QByteArray(1, fx::ETX) + QByteArray("00");
    fx::PutSum(f, f.size() - 3);
    return f;
}

QByteArray BadSum(QByteArray f)
{
    f[f.size() - 1] = f[f.size() - 1] == '0' ? '1' : '0';
    return f;
}

// The end of a six-byte reply and a six-byte one after it, with the sum of
// all between its first STX and its last ETX after that ETX: framed, but
// for the control characters inside.
QByteArray Straddle()
{
    QByteArray s = Frame("12") + QByteArray(1, fx::STX) + QByteArray("34") + QByteArray(1, fx::ETX) + QByteArray("00");
    fx::PutSum(s, 9);
    return s;
}

template <typename Lens>
bool Holds(const Lens& lens, int len)
{
    return std::find(lens.begin(), lens.end(), len) != lens.end();
}

TEST(InStepFindFramedReply, FindsTheFirstWellFramedReplyOfTheLength)
{
    QByteArray lower = Frame("1234");  // its sum is "CD"
    lower[lower.size() - 2] = 'c';
    lower[lower.size() - 1] = 'd';
    const struct {
        const char* what;
        QByteArray stream;
        int len;
        int at;
    } cases[] = {
        {"the reply alone", Frame("1234"), 8, 0},
        {"a stale reply, then the sync reply", Frame("AB") + Frame("0123"), 8, 6},
        {"the first of two of the length", Frame("AB") + Frame("CD"), 6, 0},
        {"after a NAK, an ACK and a reply cut short",
         QByteArray("\x15\x06") + Frame("1234").left(5) + Frame("5678"), 8, 7},
        {"amid bytes that are no frame", QByteArray("ZZ") + Frame("0F") + QByteArray("Q"), 6, 2},
        {"a window over two frames", Straddle(), 12, -1},
        {"a bad sum", BadSum(Frame("1234")), 8, -1},
        {"a bad sum, then the reply", BadSum(Frame("1234")) + Frame("5678"), 8, 8},
        {"lower-case characters", Frame("ab12"), 8, -1},
        {"a lower-case sum", lower, 8, -1},
        {"cut short", Frame("1234").left(7), 8, -1},
        {"a frame of no data", QByteArray(1, fx::STX) + QByteArray(1, fx::ETX) + QByteArray("03"), 4, -1},
        {"an ACK", QByteArray(1, fx::ACK), 1, -1},
        {"nothing", QByteArray(), 6, -1},
    };
    // The straddle passes the frame checks that look at its ends only.
    ASSERT_TRUE(fx::IsFramed(Straddle().constData(), 12));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FindFramedReply(c.stream.constData(), c.stream.size(), c.len), c.at);
    }
}

TEST(InStepLineStep, SyncReadsAreOfLengthsNothingOwes)
{
    const struct {
        int units;
        std::vector<int> owed;  // by requests that failed, before the first sync read
    } cases[] = {
        {1, {}}, {1, {6}}, {1, {6, 8}}, {8, {1}}, {8, {8, 12, 36, 132}}, {32, {6, 10, 68}}, {127, {}},
        {127, {6, 8, 10, 12, 14, 16, 18, 20, 132}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("maxUnits " + std::to_string(c.units));
        const std::vector<SyncRead> choices = fxhost::SyncReadChoices(c.units);
        LineStep step(c.units);
        for (int len : c.owed)
            step.Owe(len);
        EXPECT_EQ(step.InStep(), c.owed.empty());
        size_t sent = 0;
        for (;;) {
            const std::deque<int> before = step.Owed();
            const SyncRead* read = step.NextSync();
            if (!read)
                break;
            ASSERT_LE(++sent, choices.size());
            EXPECT_FALSE(Holds(before, read->replyLen)) << read->what;
            EXPECT_EQ(step.Awaited(), read->replyLen);
            EXPECT_EQ(step.Owed().back(), read->replyLen);
            // The replies owed before, earlier sync reads' among them, may still come.
            EXPECT_TRUE(std::equal(before.begin(), before.end(), step.Owed().begin()));
        }
        // None left only with every length owed, each choice sent once.
        for (const SyncRead& s : choices)
            EXPECT_TRUE(Holds(step.Owed(), s.replyLen)) << s.what;
        EXPECT_EQ(sent, size_t(std::count_if(choices.begin(), choices.end(),
                                             [&](const SyncRead& s) { return !Holds(c.owed, s.replyLen); })));
    }
}

TEST(InStepLineStep, AReplyAnswersTheFirstRequestOwedOfItsLengthOrALaterOne)
{
    const struct {
        const char* what;
        std::vector<int> owed;
        std::vector<int> matched;
        std::vector<int> left;
    } cases[] = {
        {"the last owed", {8, 12}, {12}, {}},
        {"an earlier one", {8, 12}, {8}, {12}},
        {"a length owed twice, once", {8, 12, 8}, {8}, {12, 8}},
        {"a length owed twice, twice", {8, 12, 8}, {8, 8}, {}},
        {"a length nothing owes", {8, 12}, {6}, {8, 12}},
        {"nothing owed", {}, {8}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LineStep step(32);
        for (int len : c.owed)
            step.Owe(len);
        for (int len : c.matched)
            step.Matched(len);
        EXPECT_EQ(std::vector<int>(step.Owed().begin(), step.Owed().end()), c.left);
        EXPECT_EQ(step.InStep(), c.left.empty());
    }
    LineStep step(32);
    step.Owe(8);
    ASSERT_NE(step.NextSync(), nullptr);
    step.Forget();
    EXPECT_TRUE(step.InStep());
    // Nothing is owed: the shortest read goes out again.
    const SyncRead* read = step.NextSync();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->replyLen, fxhost::SyncReadChoices(32).front().replyLen);
}

TEST(InStepLineStep, ChoicesKeepToTheFrameAndToMaxUnits)
{
    const fx::RegisterType& d = fx::kRegisterTypes[static_cast<int>(fx::RegId::D)];
    const fx::RegisterType& m = fx::kRegisterTypes[static_cast<int>(fx::RegId::M)];
    // Lengths of 1 .. 64 data bytes: relay bytes up to maxUnits, words up
    // to maxUnits or 32.
    const struct {
        int units;
        size_t lengths;
    } cases[] = {{1, 2}, {8, 12}, {32, 48}, {127, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE("maxUnits " + std::to_string(c.units));
        const int words = std::min(fx::WordsPerFrame(c.units), 32);
        const int bytes = std::min(fx::BitBytesPerFrame(c.units), 64);
        const std::vector<SyncRead> choices = fxhost::SyncReadChoices(c.units);
        EXPECT_EQ(choices.size(), c.lengths);
        int last = 0;
        for (const SyncRead& s : choices) {
            SCOPED_TRACE(s.what);
            EXPECT_GE(s.dataBytes, 1);
            EXPECT_LE(s.dataBytes, 64);
            EXPECT_EQ(s.replyLen, fx::DataReplyLen(s.dataBytes));
            EXPECT_GT(s.replyLen, last);
            last = s.replyLen;
            QByteArray ofWords, ofRelays;
            fx::BuildReadFrame(ofWords, fx::AddressField(fx::BlockAddress(d, 0)), fx::CountField(s.dataBytes));
            fx::BuildReadFrame(ofRelays, fx::AddressField(fx::BlockAddress(m, 0)), fx::CountField(s.dataBytes));
            const bool wordsFit = s.dataBytes % 2 == 0 && s.dataBytes / 2 <= words;
            if (s.frame == ofWords) {
                EXPECT_TRUE(wordsFit);
                EXPECT_EQ(s.what, "D0..D" + std::to_string(s.dataBytes / 2 - 1));
            } else {
                // Registers where they can do: relays only where they cannot.
                EXPECT_EQ(s.frame, ofRelays);
                EXPECT_FALSE(wordsFit);
                EXPECT_LE(s.dataBytes, bytes);
                EXPECT_EQ(s.what, "M0..M" + std::to_string(8 * s.dataBytes - 1));
            }
        }
    }
}

struct Scanned {
    bool found = false;
    QByteArray reply;
    long long discarded = 0;
    long long replies = 0;
};

// The stream handed over in pieces of `piece` bytes; the first reply found
// is taken, the rest passed over.
Scanned Scan(const QByteArray& stream, int len, int piece)
{
    SyncScanner scan(len);
    Scanned r;
    for (int at = 0; at < stream.size(); at += piece)
        if (scan.Feed(stream.constData() + at, std::min(piece, stream.size() - at)) && !r.found) {
            r.found = true;
            r.reply = scan.Take();
        }
    scan.Finish();
    r.discarded = scan.Discarded();
    r.replies = scan.RepliesDiscarded();
    return r;
}

TEST(InStepSyncScanner, PiecesOfAnySizeFindWhatBytesOneByOneFind)
{
    const QByteArray sync = Frame("040506");
    const struct {
        const char* what;
        QByteArray stream;
        int len;
        QByteArray reply;  // none: not found
    } cases[] = {
        {"owed replies, then the sync reply and a copy of it",
         QByteArray("\x15\x06") + Frame("01") + Frame("0203").left(5) + sync + sync, 10, sync},
        {"after one of its length with a bad sum", BadSum(Frame("0A0B0C")) + sync, 10, sync},
        {"the sync reply alone", sync, 10, sync},
        {"no reply of the length", Frame("01") + Frame("0203") + Frame("0405060708"), 10, QByteArray()},
        {"a window over two frames", Straddle(), 12, QByteArray()},
        {"cut short", sync.left(9), 10, QByteArray()},
        {"nothing", QByteArray(), 6, QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = c.stream.size();
        const long long starts = std::count_if(c.stream.begin(), c.stream.end(),
                                               [](char b) { return b == fx::STX || b == fx::ACK || b == fx::NAK; });
        const Scanned one = Scan(c.stream, c.len, 1);
        EXPECT_EQ(one.found, !c.reply.isEmpty());
        if (one.found) {
            EXPECT_EQ(one.reply, c.reply);
            // All but the reply passed over, before it and after it.
            EXPECT_EQ(one.discarded, n - c.len);
            EXPECT_EQ(one.replies, starts - 1);
        } else {
            EXPECT_EQ(one.discarded, n);
            EXPECT_EQ(one.replies, starts);
        }
        for (const int piece : {2, 3, 5, 7, c.len - 1, c.len, c.len + 1, std::max(n, 1)}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            const Scanned r = Scan(c.stream, c.len, piece);
            EXPECT_EQ(r.found, one.found);
            EXPECT_EQ(r.reply, one.reply);
            EXPECT_EQ(r.discarded, one.discarded);
            EXPECT_EQ(r.replies, one.replies);
        }
    }
}

}  // namespace

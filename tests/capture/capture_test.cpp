// The line capture's writer and reader, and fxsim's replay of a capture:
// records come back as written, a damaged file fails where it is damaged
// without losing what came before, and the replay answers each request with
// its own recorded occurrence and keeps only the writes it acknowledged.
#include "FxCapture.h"
#include "Replay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class CaptureFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/fx_capture_XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = name;
    }
    void TearDown() override { std::remove(path_.c_str()); }

    long Size() const
    {
        struct stat st {};
        return stat(path_.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
    }
    void CutTo(long size) const { ASSERT_EQ(truncate(path_.c_str(), size), 0); }

    void WriteAll(const std::vector<fxcap::Record>& records) const
    {
        fxcap::Writer w;
        std::string error;
        ASSERT_TRUE(w.Open(path_, &error)) << error;
        for (const fxcap::Record& r : records)
            w.Write(r);
        ASSERT_TRUE(w.Close(&error)) << error;
    }

    // Everything the reader gives, and its error.
    std::vector<fxcap::Record> ReadAll(std::string* error) const
    {
        fxcap::Reader reader;
        std::vector<fxcap::Record> out;
        if (!reader.Open(path_, error))
            return out;
        fxcap::Record r;
        while (reader.Next(&r))
            out.push_back(r);
        *error = reader.Error();
        return out;
    }

    std::string path_;
};

constexpr int64_t kT0 = 1760000000LL * 1000000;  // some wall-clock time, in us
const fxcap::Line k9600{9600, 7, 'E', 1};

fxcap::Record Rec(fxcap::Direction d, uint8_t kind, uint32_t exchange, int64_t atUs, std::string bytes,
                  int32_t a1 = 0, int32_t a2 = 0, int32_t a3 = 0)
{
    fxcap::Record r;
    r.timeUs = kT0 + atUs;
    r.direction = d;
    r.kind = kind;
    r.line = k9600;
    r.exchange = exchange;
    r.arg1 = a1;
    r.arg2 = a2;
    r.arg3 = a3;
    r.regType = "D_bit";
    r.bytes = std::move(bytes);
    return r;
}

constexpr auto kReq = fxcap::Direction::Request;
constexpr auto kRep = fxcap::Direction::Reply;
constexpr uint8_t kPoll = static_cast<uint8_t>(fxcap::RequestKind::Poll);
constexpr uint8_t kReply = static_cast<uint8_t>(fxcap::ReplyKind::Reply);
constexpr uint8_t kNoReply = static_cast<uint8_t>(fxcap::ReplyKind::NoReply);
constexpr uint8_t kLate = static_cast<uint8_t>(fxcap::ReplyKind::Late);
constexpr int32_t kInResync = static_cast<int32_t>(fxcap::LatePlace::InResync);

const std::string kReadD0 = "\x02" "0100002" "\x03" "55";
const std::string kReadD1 = "\x02" "0100202" "\x03" "57";

bool Same(const fxcap::Record& a, const fxcap::Record& b)
{
    return a.timeUs == b.timeUs && a.direction == b.direction && a.kind == b.kind && a.line.baud == b.line.baud &&
           a.line.dataBits == b.line.dataBits && a.line.parity == b.line.parity &&
           a.line.stopBits == b.line.stopBits && a.exchange == b.exchange && a.arg1 == b.arg1 && a.arg2 == b.arg2 &&
           a.arg3 == b.arg3 && a.regType == b.regType && a.bytes == b.bytes;
}

TEST_F(CaptureFile, RecordsComeBackAsWritten)
{
    const std::vector<fxcap::Record> records = {
        Rec(fxcap::Direction::Note, 1, 0, 0, "{\"tool\":\"fxhost\"}"),
        Rec(kReq, kPoll, 1, 10, kReadD0, 8, 0, 1),
        // Negative arguments, and NUL bytes on the line.
        Rec(kRep, kReply, 1, 1234567, std::string("\x02\x00\x00\x03", 4), -1, 71, 8),
        Rec(kRep, kLate, 1, 2000001, "", 11, kInResync),
    };
    WriteAll(records);
    std::string error;
    const std::vector<fxcap::Record> back = ReadAll(&error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(back.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_TRUE(Same(back[i], records[i])) << "record " << i;
}

// A file cut anywhere past the global header reads the whole packets before
// the cut and then fails with a reason; one cut inside the global header
// does not open.
TEST_F(CaptureFile, ACutFileFailsWhereItIsCutAndKeepsWhatCameBefore)
{
    const std::vector<fxcap::Record> records = {Rec(kReq, kPoll, 1, 0, kReadD0, 8),
                                                Rec(kRep, kReply, 1, 500, "\x02" "0000" "\x03" "C3", 0, 1, 8),
                                                Rec(kReq, kPoll, 2, 900, kReadD1, 8)};
    WriteAll(records);
    // Where each packet starts: its record header, our header, the bytes.
    const long first = 24;
    const long second = first + 16 + fxcap::kHeaderBytes + static_cast<long>(kReadD0.size());
    const long third = second + 16 + fxcap::kHeaderBytes + 8;
    const struct {
        long cut;
        size_t whole;  // packets read before the failure
    } cases[] = {{first + 10, 0}, {second + 3, 1}, {third - 1, 1}, {third + 16 + 5, 2}};
    for (const auto& c : cases) {
        WriteAll(records);
        CutTo(c.cut);
        std::string error;
        const std::vector<fxcap::Record> back = ReadAll(&error);
        EXPECT_EQ(back.size(), c.whole) << "cut at " << c.cut;
        EXPECT_NE(error, "") << "cut at " << c.cut;
    }
    CutTo(10);
    fxcap::Reader reader;
    std::string error;
    EXPECT_FALSE(reader.Open(path_, &error));
    EXPECT_NE(error, "");
}

// A run that dies loses at most the last second: the writer flushes by
// itself once a second of record time has passed.
TEST_F(CaptureFile, TheWriterFlushesOnceASecondWithoutBeingClosed)
{
    fxcap::Writer w;
    std::string error;
    ASSERT_TRUE(w.Open(path_, &error)) << error;
    w.Write(Rec(kReq, kPoll, 1, 0, kReadD0));
    const long afterFirst = Size();
    EXPECT_GT(afterFirst, 24);
    w.Write(Rec(kReq, kPoll, 2, 400000, kReadD1));
    EXPECT_EQ(Size(), afterFirst) << "written per frame";
    w.Write(Rec(kReq, kPoll, 3, 1000000, kReadD0));
    EXPECT_EQ(Size(), afterFirst + 2 * (16 + fxcap::kHeaderBytes + static_cast<long>(kReadD0.size())));
    ASSERT_TRUE(w.Close(&error)) << error;
}

// Replies to the same request bytes go back in their recorded order, with
// their recorded turnaround; a time-out sends nothing; late bytes go as
// filler at their time; a request not recorded, or asked once more than
// recorded, is the model's; a request cut off by its client's leaving is
// no request.
TEST_F(CaptureFile, ReplayAnswersEachOccurrenceOfARequestWithItsOwnRecording)
{
    const std::string good = "\x02" "3412" "\x03" "C6";
    const double charUs = 1e6 * 10 / 9600;  // 7E1
    WriteAll({Rec(kReq, kPoll, 1, 0, kReadD0, 8),
              Rec(kRep, kNoReply, 1, 40000, "", -1, 0, 8),
              // The late bytes' last one seen 100 ms after the request.
              Rec(kRep, kLate, 1, 100000, "", 8, kInResync),
              Rec(kReq, kPoll, 2, 300000, kReadD0, 8),
              Rec(kRep, kReply, 2, 305000, good, 2500, 1, 8)});
    fxsim::Replay replay;
    std::string error;
    ASSERT_TRUE(replay.Load(path_, &error)) << error;
    fxsim::FxController model;
    model.SetWord(fx::RegId::D, 1, 0x55AA);

    std::vector<fxsim::Replay::Part> parts;
    replay.Feed(model, kReadD0.data(), static_cast<int>(kReadD0.size()), &parts);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].bytes, QByteArray(8, fxsim::Replay::kFiller));
    EXPECT_NEAR(static_cast<double>(parts[0].afterNs) / 1000, 100000 - (11 + 8) * charUs, 3);
    EXPECT_FALSE(parts[0].fromModel);

    parts.clear();
    // Half a request from a client that left is forgotten with it, as the
    // server forgets it in the model.
    replay.Feed(model, kReadD0.data(), 4, &parts);
    model.DropPartialFrame();
    // Stray bytes before the STX are no part of the request.
    const std::string again = "xx" + kReadD0;
    replay.Feed(model, again.data(), static_cast<int>(again.size()), &parts);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].bytes.toStdString(), good);
    EXPECT_EQ(parts[0].afterNs, 2500000);

    for (const std::string& q : {kReadD0, kReadD1}) {
        parts.clear();
        replay.Feed(model, q.data(), static_cast<int>(q.size()), &parts);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_TRUE(parts[0].fromModel);
        EXPECT_EQ(parts[0].bytes, model.Answer(QByteArray::fromStdString(q)));
    }
}

// Only the writes the recording acknowledged reach the memory: where the
// site's controller refused one (a NAK) or did not answer, the replay sends
// back what came and leaves the memory as it was.
TEST_F(CaptureFile, ReplayKeepsOnlyTheWritesTheRecordingAcknowledged)
{
    constexpr uint8_t kWrite = static_cast<uint8_t>(fxcap::RequestKind::Write);
    const std::string nakD0 = "\x02" "1100002" "3412" "\x03" "21";
    const std::string silentD1 = "\x02" "1100202" "7856" "\x03" "33";
    const std::string ackD2 = "\x02" "1100402" "BC9A" "\x03" "5A";
    WriteAll({Rec(kReq, kWrite, 1, 0, nakD0, 1), Rec(kRep, kReply, 1, 20000, "\x15", 2000, 1, 1),
              Rec(kReq, kWrite, 2, 100000, silentD1, 1), Rec(kRep, kNoReply, 2, 140000, "", -1, 0, 1),
              Rec(kReq, kWrite, 3, 200000, ackD2, 1), Rec(kRep, kReply, 3, 220000, "\x06", 2000, 1, 1)});
    fxsim::Replay replay;
    std::string error;
    ASSERT_TRUE(replay.Load(path_, &error)) << error;
    fxsim::FxController model;
    for (int d = 0; d < 3; ++d)
        model.SetWord(fx::RegId::D, d, 0x1111u * (d + 1));

    std::vector<fxsim::Replay::Part> parts;
    for (const std::string& q : {nakD0, silentD1, ackD2})
        replay.Feed(model, q.data(), static_cast<int>(q.size()), &parts);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].bytes, QByteArray(1, '\x15'));
    EXPECT_EQ(parts[1].bytes, QByteArray(1, '\x06'));
    EXPECT_EQ(model.GetWord(fx::RegId::D, 0), 0x1111u);
    EXPECT_EQ(model.GetWord(fx::RegId::D, 1), 0x2222u);
    EXPECT_EQ(model.GetWord(fx::RegId::D, 2), 0x9ABCu);
}

TEST_F(CaptureFile, ReplayRefusesACutRecording)
{
    WriteAll({Rec(kReq, kPoll, 1, 0, kReadD0, 8), Rec(kRep, kNoReply, 1, 40000, "", -1, 0, 8)});
    CutTo(Size() - 5);
    fxsim::Replay replay;
    std::string error;
    EXPECT_FALSE(replay.Load(path_, &error));
    EXPECT_NE(error.find(path_), std::string::npos) << error;
}

}  // namespace

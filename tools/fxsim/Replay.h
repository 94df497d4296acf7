// fxsim --replay FILE: the controller's side of a recorded line (fxhost
// --record) played back. Each request is matched to the next unused
// occurrence of the same bytes in the recording, so that the repeated frames
// of poll cycles are answered in their recorded order, and answered as it
// was: the reply's bytes (cut, corrupted or a NAK as they came) after the
// recorded turnaround, nothing where nothing came, and bytes that came late
// at their recorded time (as many filler bytes: the capture keeps their
// count, not their content). A request the recording does not hold is
// answered by the memory model and reported on stderr. The line the
// recording ran and fxhost's scan come with it (Recording()), so that fxsim
// runs them without being told.
#ifndef FXSIM_REPLAY_H
#define FXSIM_REPLAY_H

#include "FxController.h"
#include "SerialLine.h"

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace fxsim {

class Replay {
public:
    // What goes back for one request: bytes whose first may start afterNs
    // after the request's last byte arrived; fromModel: the memory model's
    // answer, due as the server times its own.
    struct Part {
        QByteArray bytes;
        int64_t afterNs = 0;
        bool fromModel = false;
    };

    // What the recording says of its line: fxhost's settings from the
    // session note (or, without one, the line of the first request), and the
    // turnarounds the recorded replies came at.
    struct Recorded {
        bool hasLine = false;
        fxserial::Settings line;
        bool hasScan = false;
        int scanMs = 0;
        int scanJitterMs = 0;
        std::string tool;  // "fxhost 1.4.0", empty when not told
        std::vector<int32_t> turnaroundsUs;
    };

    // The filler sent for late bytes, whose content was not recorded.
    static constexpr char kFiller = '?';
    // The bounds of what a recording may ask for, so that a damaged or
    // hostile file is refused before it costs more: packets in the file,
    // bytes discarded in one record (at 230400 baud a line carries 23 kB a
    // second), and late bytes to replay in all.
    static constexpr long kMaxPackets = 1L << 20;
    static constexpr int32_t kMaxLateBytes = 1 << 20;
    static constexpr int64_t kMaxFillerBytes = int64_t{1} << 26;

    // False with *error when the file cannot be read or is damaged, naming
    // the packet and its offset; a file cut short is refused as a whole.
    bool Load(const std::string& path, std::string* error);
    const Recorded& Recording() const { return recording_; }

    // Bytes as they arrive: each request completed among them is answered,
    // its parts appended to *out. The model keeps the writes the recording
    // acknowledged, so that a request it does not hold reads what they wrote.
    void Feed(FxController& model, const char* bytes, int n, std::vector<Part>* out);

    // The counts, for the line at exit; overflow: replies the host did not
    // read.
    void PrintSummary(uint64_t overflow) const;

private:
    struct Request {
        QByteArray request;
        std::vector<Part> parts;
        bool acknowledged = false;
        int64_t timeUs = 0;    // the request's time stamp
        int64_t startNs = 0;   // its last character's end, from its time stamp
    };

    void Answer(FxController& model, const QByteArray& request, std::vector<Part>* out);
    // The session note's settings into recording_; false when they are not
    // a line fxsim can run.
    bool TakeSession(const std::string& json, std::string* error);

    Recorded recording_;
    std::vector<Request> recorded_;
    int64_t fillerBytes_ = 0;
    std::map<QByteArray, std::deque<size_t>> unused_;
    long long matched_ = 0;
    long long unmatched_ = 0;
    long long lateNotReplayed_ = 0;  // late bytes drained before a request: no request of theirs is known
};

}  // namespace fxsim

#endif

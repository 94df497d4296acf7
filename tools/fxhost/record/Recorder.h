// --record FILE: every frame of the run in both directions with its time,
// what came back and what the driver made of it (DataCom's result, the
// callbacks), in a line capture (tools/capture/FxCapture.h). Made on the
// communication thread after each exchange and written by the capture
// sink's thread (CaptureSink.h): recording adds no wait to the line's path.
// A record that finds the sink's queue full ends the capture there, said at
// once and in the summary; polling goes on. A failed write ends the run.
#ifndef FXHOST_RECORDER_H
#define FXHOST_RECORDER_H

#include "CaptureSink.h"
#include "ControllerModel.h"
#include "Display.h"
#include "FxCapture.h"
#include "LineSession.h"
#include "Mitsubishi_FX.h"
#include "Options.h"
#include "Reports.h"
#include "Variable.h"

#include <QByteArray>
#include <string>
#include <vector>

namespace fxhost {

// The capture's kind of request for the driver's entry.
fxcap::RequestKind RequestKindOf(const RW_VAR& var);
// The capture's kind of what came back for a request of recvLen bytes.
fxcap::ReplyKind ReplyKindOf(const Transfer& t, int recvLen);

class Recorder {
public:
    explicit Recorder(const Options& opts);

    // Opens the file and writes the session note: the line, the options,
    // the variables and the writes of the run.
    bool Open(const std::string& path, const std::vector<Variable>& variables, std::string* error);
    // Where a capture cut short is told, and a failed write ends the run.
    // Set before the run.
    void ReportTo(Display* display);
    // The line session and its totals, for the late bytes and the
    // resynchronisation time.
    void Attach(const LineSession& session, const LineTotals& totals);
    // The poll list as planned: its blocks and one cycle's frames.
    void Plan(int blocks, const CycleFrames& cycle);

    // Communication thread: a request and what came back (before DataCom),
    // then DataCom's result once any resynchronisation is over.
    void Exchanged(const QByteArray& frame, int recvLen, const RW_VAR& var, const Transfer& t);
    void Answered(int32_t rc);
    // After Answered: a sync read and what came for it.
    void Synced(const SyncAttempt& a);
    // Inside DataCom or ComCommunication: kept until the exchange is written.
    void Callback(int32_t ownerKind, int32_t ownerId, int32_t result);
    void CycleEnd(long long cycle);

    bool Close(std::string* error);

private:
    fxcap::Record Base(fxcap::Direction d, uint8_t kind, Clock::time_point at) const;
    int64_t WallUs(Clock::time_point t) const;
    void Note(fxcap::NoteKind kind, const std::string& text);
    // Keeps the record until the exchange is written, in time order.
    void Hold(fxcap::Record&& r);
    void WritePending();

    const Options& opts_;
    Display* display_ = nullptr;
    // The sink outlives the writer, which closes the sink's stream.
    CaptureSink sink_;
    fxcap::Writer writer_;
    bool incomplete_ = false;  // communication thread: the queue was full, nothing more is written
    const LineSession* session_ = nullptr;
    const LineTotals* totals_ = nullptr;
    long long lateSeen_ = 0;
    // The steady clock's zero on the wall clock, in microseconds.
    int64_t wallAtSteadyZeroUs_ = 0;
    uint32_t exchange_ = 0;
    int sendLen_ = 0, recvLen_ = 0;
    Clock::time_point collected_;
    bool answerDue_ = false;
    std::vector<fxcap::Record> pending_;  // written in time order
};

}  // namespace fxhost

#endif

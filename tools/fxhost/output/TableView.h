// The live table on a terminal, drawn with ncurses by a thread of its own:
// status lines at the top (as many whatever the cycle says), the variables
// below them scrolled with the keys (PgUp/PgDn, arrows, Home/End) when they
// do not fit, the latest messages wrapped whole and the command line at the
// bottom. F2 or Tab opens the message log in place of the variables, the
// whole history scrolled with the same keys, closed with F2, Tab or Escape;
// a typed "help" opens it, so that the answer stays until dismissed. It
// follows resizes, redraws the ages twice a second between cycles, marks
// failing and stale rows and highlights values that changed since the last
// cycle.
//
// With commands, standard input becomes a pipe that the table feeds: the
// table reads the terminal key by key, keeps the line being typed on screen
// across redraws and hands each line on Enter to the command reader, which
// reads standard input as ever. Ctrl-D on an empty line ends the input.
// Standard error on the same terminal is a pipe while the table is up: its
// lines are shown among the messages and given back when the table closes.
#ifndef FXHOST_TABLE_VIEW_H
#define FXHOST_TABLE_VIEW_H

#include "LineHold.h"
#include "Reports.h"
#include "Variable.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fxhost {

class TableView {
public:
    // periodMs: the cycle period asked for, 0 none; a value is stale only
    // when it is several periods old.
    TableView(const std::vector<Variable>& vars, std::string header, bool commands, int periodMs);
    ~TableView();
    TableView(const TableView&) = delete;
    TableView& operator=(const TableView&) = delete;

    // Any thread.
    void Cycle(CycleReport r);
    void Message(const std::string& text);
    // The user ended the input on the terminal (Ctrl-D).
    bool InputEnded() const { return inputEnded_.load(); }
    // Stops drawing and gives the terminal back; the last frame's lines, for
    // the scrollback.
    std::vector<std::string> Close();

    // Async-signal-safe: puts the terminal back as it was, for an exit that
    // skips Close() (a second Ctrl-C, a crash).
    static void RestoreTerminalNow();

    // One piece of a screen line and how it is shown.
    enum class Style { Normal, Changed, Failing, Stale, Dim };
    struct Piece {
        std::string text;
        Style style = Style::Normal;
    };
    using Line = std::vector<Piece>;
    // A message as the log keeps it: the local time it came, "14:03:07".
    struct Logged {
        std::string stamp;
        std::string text;
    };
    // Messages the log keeps, the latest.
    static constexpr size_t kMessagesKept = 500;
    // The status lines at a width: the same number whatever they say.
    static int StatusRows(int width);

private:
    void Loop();
    void Draw();
    void Key(int ch);
    bool SwallowedInEscape(int ch);
    void CaptureStderr();
    void ReadStderr();
    void ReleaseStderr();
    void SendLine();
    void PushMessage(std::string text);
    void EndInput();
    // The last two cycles, shared with the drawing thread, which formats
    // them outside the lock: the communication loop never waits for a draw.
    struct Shown {
        std::shared_ptr<const CycleReport> last, previous;
        std::chrono::steady_clock::time_point lastAt;
        LineHold state;
    };
    std::vector<Line> StatusLines(const Shown& shown, int width) const;
    std::vector<Line> TableLines(const Shown& shown, int width) const;
    void PutLine(int y, const Line& line, int width);
    // The rows between the status lines and the command line: the messages
    // under the variables (the latest of logged ones), or the log.
    void DrawTable(int y, int rows, const std::vector<Line>& table, const std::deque<Logged>& messages,
                   size_t logged);
    void DrawLog(int y, int rows, const std::deque<Logged>& messages);
    void ToggleLog();

    const std::vector<Variable>& vars_;
    const std::string header_;
    const bool commands_;
    const double periodMs_;

    mutable std::mutex mutex_;  // the state below shown by the drawing thread
    Shown shown_;
    std::deque<Logged> messages_;  // the log: the last kMessagesKept

    // The drawing thread only.
    std::string input_;
    int scroll_ = 0;
    int pageRows_ = 1;
    bool logOpen_ = false;
    // A scroll position past any end: the end (the log's, as it grows).
    static constexpr int kScrollEnd = 1 << 30;
    int logScroll_ = kScrollEnd;  // the first log line shown
    int logEnd_ = 0;               // the first line of the last page, as last drawn
    bool colour_ = false;
    enum class Escape { None, Started, Csi, Ss3 };
    Escape escape_ = Escape::None;  // within an escape sequence of an unknown key

    int keysFd_ = -1;      // the terminal, read key by key
    int commandsFd_ = -1;  // write end of the pipe standard input now reads; -1 none
    int wakeFd_ = -1;
    // Read end of the pipe standing in for standard error; -1 none.
    int stderrPipe_ = -1;
    std::string stderrPartial_;            // the drawing thread, then Close()
    std::deque<std::string> stderrTail_;   // mutex_
    long long stderrLines_ = 0;            // mutex_
    std::FILE* keysIn_ = nullptr;
    void* screen_ = nullptr;  // ncurses' SCREEN
    std::atomic<bool> closing_{false};
    std::atomic<bool> inputEnded_{false};
    std::thread thread_;
};

}  // namespace fxhost

#endif

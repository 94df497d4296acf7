#include "TableView.h"

#include "Printf.h"
#include "RunControl.h"
#include "Stamp.h"
#include "TableLines.h"

#include <curses.h>
#include <term.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace fxhost {

namespace {

using Style = TableView::Style;
using Line = TableView::Line;
using table::kCutMarker;
using table::kLogKeys;
using table::Width;

// How often the ages are redrawn when nothing else happens.
constexpr int kRedrawMs = 500;
constexpr size_t kMaxInput = 4096;
// Diagnostics that came while the table had the terminal, given back on it
// when the table closes.
constexpr size_t kStderrKept = 200;
// The terminal as it was, for a restore from a signal handler: the settings
// and what ends the full-screen mode (leave the alternate screen, show the
// cursor, plain attributes).
struct SavedTerminal {
    int fd = -1;
    int stderrFd = -1;  // the terminal's standard error, while a pipe stands in for it
    termios settings{};
    char leave[128] = {};
    size_t leaveLen = 0;
};
SavedTerminal g_saved;
std::atomic<bool> g_active{false};

void AddCap(const char* name)
{
    char* cap = tigetstr(const_cast<char*>(name));
    if (!cap || cap == reinterpret_cast<char*>(-1))
        return;
    const size_t n = std::strlen(cap);
    if (g_saved.leaveLen + n < sizeof g_saved.leave) {
        std::memcpy(g_saved.leave + g_saved.leaveLen, cap, n);
        g_saved.leaveLen += n;
    }
}

void CrashHandler(int sig)
{
    TableView::RestoreTerminalNow();
    std::signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

void TableView::RestoreTerminalNow()
{
    if (!g_active.exchange(false))
        return;
    if (g_saved.leaveLen)
        (void)!::write(STDOUT_FILENO, g_saved.leave, g_saved.leaveLen);
    if (g_saved.fd >= 0)
        tcsetattr(g_saved.fd, TCSANOW, &g_saved.settings);
    if (g_saved.stderrFd >= 0)
        ::dup2(g_saved.stderrFd, STDERR_FILENO);
}

// Standard error on the table's terminal would write over the screen (a
// trace, a note of the library loader): while the table is up it is a pipe
// whose lines the table shows among its messages.
void TableView::CaptureStderr()
{
    struct stat out, err;
    if (!isatty(STDERR_FILENO) || fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0 ||
        out.st_rdev != err.st_rdev)
        return;
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0)
        return;
    std::fflush(stderr);
    g_saved.stderrFd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (g_saved.stderrFd < 0 || ::dup2(p[1], STDERR_FILENO) < 0) {
        ::close(p[0]);
        ::close(p[1]);
        return;
    }
    ::close(p[1]);
    ::fcntl(p[0], F_SETFL, O_NONBLOCK);
    stderrPipe_ = p[0];
}

// Drawing thread: the lines written to standard error since the last look.
void TableView::ReadStderr()
{
    if (stderrPipe_ < 0)
        return;
    char buf[4096];
    for (ssize_t n; (n = ::read(stderrPipe_, buf, sizeof buf)) > 0;)
        stderrPartial_.append(buf, static_cast<size_t>(n));
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t nl; (nl = stderrPartial_.find('\n')) != std::string::npos; stderrPartial_.erase(0, nl + 1)) {
        std::string line = stderrPartial_.substr(0, nl);
        PushMessage(line);
        stderrTail_.push_back(std::move(line));
        if (stderrTail_.size() > kStderrKept)
            stderrTail_.pop_front();
        ++stderrLines_;
    }
}

// Standard error back on the terminal, with what came while the table was
// up: the table showed only the latest lines.
void TableView::ReleaseStderr()
{
    if (stderrPipe_ < 0)
        return;
    std::fflush(stderr);
    ::dup2(g_saved.stderrFd, STDERR_FILENO);
    ::close(g_saved.stderrFd);
    g_saved.stderrFd = -1;
    ReadStderr();
    ::close(stderrPipe_);
    stderrPipe_ = -1;
    if (!stderrPartial_.empty())
        stderrTail_.push_back(stderrPartial_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (stderrLines_ > static_cast<long long>(stderrTail_.size()))
        std::fprintf(stderr, "fxhost: %lld earlier line(s) of standard error were shown in the table only; "
                             "2>FILE keeps them all\n",
                     stderrLines_ - static_cast<long long>(stderrTail_.size()));
    for (const std::string& l : stderrTail_)
        std::fprintf(stderr, "%s\n", l.c_str());
    stderrTail_.clear();
}

TableView::TableView(const std::vector<Variable>& vars, std::string header, bool commands, int periodMs)
    : vars_(vars), header_(std::move(header)), commands_(commands && isatty(STDIN_FILENO)), periodMs_(periodMs)
{
    keysFd_ = isatty(STDIN_FILENO) ? ::dup(STDIN_FILENO) : ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    CaptureStderr();
    if (commands_) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) == 0) {
            ::dup2(p[0], STDIN_FILENO);
            ::close(p[0]);
            commandsFd_ = p[1];
        }
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    keysIn_ = keysFd_ >= 0 ? ::fdopen(keysFd_, "r") : nullptr;
    g_saved.fd = keysFd_ >= 0 ? keysFd_ : STDOUT_FILENO;
    tcgetattr(g_saved.fd, &g_saved.settings);
    SCREEN* s = newterm(nullptr, stdout, keysIn_ ? keysIn_ : stdin);
    screen_ = s;
    set_term(s);
    AddCap("rmcup");
    AddCap("cnorm");
    AddCap("sgr0");
    g_active = true;
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE})
        std::signal(sig, &CrashHandler);
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    curs_set(commands_ ? 1 : 0);
    colour_ = has_colors() && !std::getenv("NO_COLOR");
    if (colour_) {
        start_color();
        use_default_colors();
        init_pair(1, COLOR_YELLOW, -1);
        init_pair(2, COLOR_RED, -1);
        init_pair(3, COLOR_CYAN, -1);
    }
    thread_ = std::thread(&TableView::Loop, this);
}

TableView::~TableView() { Close(); }

void TableView::Cycle(CycleReport r)
{
    auto last = std::make_shared<const CycleReport>(std::move(r));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shown_.previous = std::move(shown_.last);
        shown_.last = std::move(last);
        shown_.lastAt = Clock::now();
        shown_.state.Cycle(shown_.last, shown_.lastAt);
    }
    ::eventfd_write(wakeFd_, 1);
}

void TableView::Message(const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        PushMessage(text);
    }
    ::eventfd_write(wakeFd_, 1);
}

std::vector<std::string> TableView::Close()
{
    if (!screen_)
        return {};
    closing_ = true;
    ::eventfd_write(wakeFd_, 1);
    if (thread_.joinable())
        thread_.join();
    const int width = std::max(COLS, 20);
    endwin();
    g_active = false;
    delscreen(static_cast<SCREEN*>(screen_));
    screen_ = nullptr;
    if (keysIn_)
        std::fclose(keysIn_);
    else if (keysFd_ >= 0)
        ::close(keysFd_);
    EndInput();
    ::close(wakeFd_);
    ReleaseStderr();
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& part : {StatusLines(shown_, width), TableLines(shown_, width)})
        for (const Line& l : part) {
            // The status lines' room left empty has no place in the scrollback.
            if (l.empty())
                continue;
            std::string s;
            for (const Piece& p : l)
                s += p.text;
            out.push_back(s);
        }
    return out;
}

void TableView::Loop()
{
    while (!closing_) {
        pollfd p[3] = {{keysFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {stderrPipe_, POLLIN, 0}};
        ::poll(p, 3, kRedrawMs);
        ReadStderr();
        eventfd_t v;
        (void)::eventfd_read(wakeFd_, &v);
        if (closing_)
            break;
        // ncurses reads what is there, and tells a resize as KEY_RESIZE.
        for (int ch = getch(); ch != ERR; ch = getch())
            Key(ch);
        // Escape alone, the last key of what came: it closes the log.
        if (escape_ == Escape::Started)
            logOpen_ = false;
        // A terminal sends a key's sequence in one piece: Escape pressed
        // alone does not take the next key typed with it.
        escape_ = Escape::None;
        Draw();
    }
}

void TableView::EndInput()
{
    if (commandsFd_ >= 0)
        ::close(commandsFd_);
    commandsFd_ = -1;
}

void TableView::SendLine()
{
    const std::string line = input_ + "\n";
    input_.clear();
    if (commandsFd_ < 0)
        return;
    // The reader takes lines as fast as they are typed; a blocked write
    // would only hold up the drawing.
    (void)!::write(commandsFd_, line.data(), line.size());
    const std::string typed = line.substr(0, line.size() - 1);
    const size_t from = typed.find_first_not_of(' '), to = typed.find_last_not_of(' ');
    const std::string word = from == std::string::npos ? std::string() : typed.substr(from, to - from + 1);
    // The answer to help comes as a message: the log shows it until closed.
    if (word == "help" || word == "?") {
        logOpen_ = true;
        logScroll_ = kScrollEnd;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    PushMessage("> " + typed);
}

// Caller holds mutex_.
void TableView::PushMessage(std::string text)
{
    messages_.push_back({Now().time.substr(11, 8), std::move(text)});
    if (messages_.size() > kMessagesKept)
        messages_.pop_front();
}

void TableView::ToggleLog()
{
    logOpen_ = !logOpen_;
    logScroll_ = kScrollEnd;
}

void TableView::Key(int ch)
{
    // The scroll keys move what is shown: the variables or the log.
    int& at = logOpen_ ? logScroll_ : scroll_;
    // A log that follows its end scrolls from the last page.
    if (logOpen_ && (ch == KEY_PPAGE || ch == KEY_NPAGE || ch == KEY_UP || ch == KEY_DOWN))
        at = std::min(at, logEnd_);
    switch (ch) {
    case KEY_RESIZE: clearok(stdscr, TRUE); return;
    case 12: clearok(stdscr, TRUE); return;  // Ctrl-L
    case 9: ToggleLog(); return;            // Tab, never typed text
    case KEY_F(2): ToggleLog(); return;
    case KEY_PPAGE: at -= pageRows_; return;
    case KEY_NPAGE: at += pageRows_; return;
    case KEY_UP: --at; return;
    case KEY_DOWN: ++at; return;
    case KEY_HOME: at = 0; return;
    case KEY_END: at = kScrollEnd; return;
    default: break;
    }
    if (SwallowedInEscape(ch) || !commands_)
        return;
    if (ch == '\n' || ch == '\r' || ch == KEY_ENTER) {
        SendLine();
    } else if (ch == KEY_BACKSPACE || ch == 127 || ch == 8) {
        if (!input_.empty())
            input_.pop_back();
    } else if (ch == 21) {  // Ctrl-U
        input_.clear();
    } else if (ch == 4) {  // Ctrl-D
        if (input_.empty()) {
            // Said before the pipe closes: the command reader asks on its end.
            inputEnded_ = true;
            EndInput();
        }
    } else if (ch >= 0x20 && ch < 0x7F && input_.size() < kMaxInput) {
        input_ += static_cast<char>(ch);
    }
}

// A key the terminal description does not know comes as its escape
// sequence, ESC [ parameters final, ESC O final, or ESC and a key (Alt): none
// of it is typed text.
bool TableView::SwallowedInEscape(int ch)
{
    switch (escape_) {
    case Escape::None:
        if (ch != 27)
            return false;
        escape_ = Escape::Started;
        return true;
    case Escape::Started:
        escape_ = ch == '[' ? Escape::Csi : ch == 'O' ? Escape::Ss3 : ch == 27 ? Escape::Started : Escape::None;
        return true;
    case Escape::Csi:
        // Parameter and intermediate bytes go on; a final byte ends it.
        if (!(ch >= 0x20 && ch <= 0x3F))
            escape_ = Escape::None;
        return true;
    case Escape::Ss3:
        escape_ = Escape::None;
        return true;
    }
    return false;
}

void TableView::PutLine(int y, const Line& line, int width)
{
    move(y, 0);
    const bool cut = Width(line) > width;
    int left = cut ? width - 1 : width;
    for (const Piece& p : line) {
        if (left <= 0)
            break;
        attr_t a = A_NORMAL;
        switch (p.style) {
        case Style::Changed: a = colour_ ? COLOR_PAIR(1) | A_BOLD : A_BOLD; break;
        case Style::Failing: a = colour_ ? COLOR_PAIR(2) : A_NORMAL; break;
        case Style::Stale: a = colour_ ? COLOR_PAIR(3) | A_DIM : A_DIM; break;
        case Style::Dim: a = A_DIM; break;
        case Style::Normal: break;
        }
        attrset(a);
        const int n = std::min(left, static_cast<int>(p.text.size()));
        addnstr(p.text.c_str(), n);
        left -= n;
    }
    attrset(A_NORMAL);
    if (cut)
        addch(static_cast<chtype>(kCutMarker));
}

void TableView::Draw()
{
    const int h = LINES, w = COLS;
    Shown shown;
    std::deque<Logged> messages;
    size_t logged = 0;
    {
        // Under the variables no more messages than lines fit, each taking
        // one at least: the table is drawn on every cycle.
        std::lock_guard<std::mutex> lock(mutex_);
        shown = shown_;
        logged = messages_.size();
        const size_t copied = logOpen_ ? logged : std::min(logged, static_cast<size_t>(std::max(h, 0)));
        messages.assign(messages_.end() - static_cast<std::ptrdiff_t>(copied), messages_.end());
    }
    erase();
    int y = 0;
    for (const Line& l : StatusLines(shown, w))
        if (y < h)
            PutLine(y++, l, w);
    // Two rows at least: a rule and a line under it.
    const int rows = h - 1 - y;
    if (rows >= 2 && logOpen_)
        DrawLog(y, rows, messages);
    else if (rows >= 2)
        DrawTable(y, rows, TableLines(shown, w), messages, logged);
    if (commands_) {
        // The end of a long input line, where the typing goes on.
        const size_t room = static_cast<size_t>(std::max(1, w - 3));
        const std::string typed = input_.size() > room ? "<" + input_.substr(input_.size() - room + 1) : input_;
        PutLine(h - 1, {{"> " + typed}}, w - 1);
        move(h - 1, std::min(w - 1, 2 + static_cast<int>(typed.size())));
    } else {
        PutLine(h - 1, {{Printf("PgUp/PgDn, arrows: scroll   %s: message log   Ctrl-C: end", kLogKeys), Style::Dim}},
                w - 1);
    }
    refresh();
}

}  // namespace fxhost

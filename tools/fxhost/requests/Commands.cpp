#include "Commands.h"

#include "Printable.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace fxhost {

namespace {

// A command line longer than this is dropped.
constexpr size_t kMaxCommandLine = 4096;

std::string Trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return std::string();
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

}  // namespace

CommandReader::CommandReader(const Options& opts, const DriverApi& api, const std::vector<Variable>& vars,
                             Requests& requests, RunControl& run, Display& display)
    : opts_(opts), api_(api), vars_(vars), requests_(requests), run_(run), display_(display)
{
}

CommandReader::~CommandReader() { Join(); }

void CommandReader::Start(bool stopAtEnd)
{
    stopAtEnd_ = stopAtEnd;
    thread_ = std::thread(&CommandReader::Loop, this);
}

void CommandReader::Join()
{
    if (thread_.joinable())
        thread_.join();
}

// What a typed line held is shown escaped: a line may hold any byte.
void CommandReader::Note(const std::string& text)
{
    display_.Message(Printable(text));
}

void CommandReader::EndOfInput()
{
    // Ctrl-D on the table's terminal ends the input as on a terminal's own.
    if (isatty(STDIN_FILENO) || stopAtEnd_ || display_.TerminalInputEnded()) {
        // What was asked last is reported before the run ends.
        requests_.WaitForWrites();
        requests_.WaitForGets();
        run_.RequestStop("end of input");
    }
}

void CommandReader::Loop()
{
    std::string buf;
    bool dropping = false;  // the rest of a line that was too long
    while (!run_.Stopped()) {
        pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {run_.StopFd(), POLLIN, 0}};
        int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (p[0].revents & POLLNVAL))
            return EndOfInput();
        if (p[0].revents == 0)
            continue;
        char chunk[512];
        ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            if (!buf.empty() && !dropping)
                Handle(buf);
            return EndOfInput();
        }
        // Only the new bytes are searched for the end of a line.
        for (const char* c = chunk; c < chunk + n;) {
            const char* nl = static_cast<const char*>(std::memchr(c, '\n', static_cast<size_t>(chunk + n - c)));
            const char* end = nl ? nl : chunk + n;
            if (!dropping) {
                buf.append(c, static_cast<size_t>(end - c));
                if (buf.size() > kMaxCommandLine) {
                    Note("input line longer than " + std::to_string(kMaxCommandLine) +
                         " bytes: dropped up to its end");
                    buf.clear();
                    dropping = true;
                }
            }
            if (!nl)
                break;
            if (!dropping)
                Handle(buf);
            buf.clear();
            dropping = false;
            c = nl + 1;
        }
    }
}

void CommandReader::Handle(const std::string& raw)
{
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#')
        return;
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::string rest;
    std::getline(in, rest);
    rest = Trim(rest);
    if (cmd == "quit" || cmd == "exit" || cmd == "q")
        Quit();
    else if (cmd == "help" || cmd == "?")
        Note("commands: set VAR VALUE[,VALUE...] | get VAR | quit (VAR may name a format: set D100/h 1F, "
             "or be a tag of --vars-file)");
    else if (cmd == "set")
        Set(rest);
    else if (cmd == "get")
        Get(rest);
    else
        Note("unknown command \"" + cmd + "\" (set, get, quit)");
}

void CommandReader::Quit()
{
    requests_.WaitForWrites();
    requests_.WaitForGets();
    run_.RequestStop("quit");
}

// "set VAR VALUE[,VALUE...]" or "set VAR=VALUE[,VALUE...]".
void CommandReader::Set(const std::string& rest)
{
    std::string var, value;
    const size_t eq = rest.find('=');
    if (eq != std::string::npos) {
        var = rest.substr(0, eq);
        value = rest.substr(eq + 1);
    } else {
        std::istringstream ws(rest);
        ws >> var;
        std::getline(ws, value);
    }
    // The words of a command may stand apart: "set D100 = 5".
    var = Trim(var);
    WriteRequest w;
    std::string error;
    if (var.empty() || Trim(value).empty())
        Note("set: usage: set VAR VALUE, e.g. set D100 1234 (VAR may be a tag of --vars-file)");
    else if (!ParseWrite(api_, var, value, &w, &error, &vars_))
        Note("set: " + error);
    else if (!w.var.Writable() && opts_.runMode == fx_contract::kRunModeSendWrites)
        Note("set: " + w.var.Label() + ": inputs cannot be written to the controller");
    else
        requests_.QueueWrite(w);
}

void CommandReader::Get(const std::string& rest)
{
    Variable v;
    std::string error;
    if (rest.empty()) {
        Note("get: usage: get VAR, e.g. get M5");
    } else if (!ParseVariable(api_, rest, 0, &v, &error, &vars_)) {
        Note("get: " + error);
    } else {
        requests_.WaitForWrites();
        requests_.StartGet(v);
    }
}

}  // namespace fxhost

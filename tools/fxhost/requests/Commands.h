// The commands typed or piped on standard input: set, get, quit. They run on
// a thread of their own, in the order given: a get or a quit waits for the
// writes before it.
#ifndef FXHOST_COMMANDS_H
#define FXHOST_COMMANDS_H

#include "Display.h"
#include "DriverApi.h"
#include "Options.h"
#include "Requests.h"
#include "RunControl.h"

#include <string>
#include <thread>
#include <vector>

namespace fxhost {

class CommandReader {
public:
    // vars: the run's variables, whose tags name them in set and get.
    CommandReader(const Options& opts, const DriverApi& api, const std::vector<Variable>& vars, Requests& requests,
                  RunControl& run, Display& display);
    ~CommandReader();
    CommandReader(const CommandReader&) = delete;
    CommandReader& operator=(const CommandReader&) = delete;

    // With stopAtEnd, the end of the input stops the run once the commands
    // given have finished (a session with nothing else to do); a terminal's
    // end always does.
    void Start(bool stopAtEnd);
    // After the run's stop: joins the reader.
    void Join();

private:
    void Loop();
    void EndOfInput();
    void Handle(const std::string& line);
    void Set(const std::string& rest);
    void Get(const std::string& rest);
    void Quit();
    void Note(const std::string& text);

    const Options& opts_;
    const DriverApi& api_;
    const std::vector<Variable>& vars_;
    Requests& requests_;
    RunControl& run_;
    Display& display_;
    bool stopAtEnd_ = false;
    std::thread thread_;
};

}  // namespace fxhost

#endif

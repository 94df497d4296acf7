// The serial devices a port error lists, read from a made-up /dev: the
// by-id links with their devices, the nodes of each kind, runs as ranges.
#include "PortAdvice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fxhost {
namespace {

class FakeDev {
public:
    explicit FakeDev(const std::vector<std::string>& files)
    {
        char name[] = "/tmp/fxhost_dev_XXXXXX";
        root_ = mkdtemp(name);
        for (const std::string& f : files) {
            const size_t arrow = f.find(" -> ");
            const std::filesystem::path path = root_ + "/" + f.substr(0, arrow);
            std::filesystem::create_directories(path.parent_path());
            if (arrow != std::string::npos)
                std::filesystem::create_symlink(f.substr(arrow + 4), path);
            else
                std::ofstream{path};
        }
    }
    ~FakeDev() { std::filesystem::remove_all(root_); }
    const std::string& Root() const { return root_; }

private:
    std::string root_;
};

TEST(PortAdvice, PresentDevicesListsLinksAndNodesWithRuns)
{
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string want;  // "@" stands for the root
    };
    const Case cases[] = {
        {"nothing", {"null", "tty", "tty0"}, ""},
        {"no by-id",
         {"ttyS0", "ttyS1", "ttyS2", "ttyS3", "ttyS5", "ttyUSB1", "ttyS", "ttySx1"},
         "none under @/serial/by-id (no USB adapter seen); @/ttyUSB1, @/ttyS0-ttyS3, @/ttyS5"},
        {"adapters",
         {"ttyUSB0", "ttyACM0", "ttyACM1", "serial/by-id/usb-FTDI_FT232R_A5-if00-port0 -> ../../ttyUSB0",
          "serial/by-id/usb-Arduino_1-if00 -> ../../ttyACM1"},
         "@/serial/by-id/usb-Arduino_1-if00 (ttyACM1), @/serial/by-id/usb-FTDI_FT232R_A5-if00-port0 (ttyUSB0), "
         "@/ttyUSB0, @/ttyACM0, @/ttyACM1"},
        {"by-id alone", {"serial/by-id/usb-gone -> ../../ttyUSB9"}, "@/serial/by-id/usb-gone (ttyUSB9)"},
    };
    for (const Case& c : cases) {
        FakeDev dev(c.files);
        std::string want = c.want;
        for (size_t at; (at = want.find('@')) != std::string::npos;)
            want.replace(at, 1, dev.Root());
        EXPECT_EQ(PresentDevices(dev.Root()), want) << c.name;
    }
}

}  // namespace
}  // namespace fxhost

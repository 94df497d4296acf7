#include "PortAdvice.h"

#include "Printf.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fxhost {

namespace {

std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// "usb-FTDI_FT232R_A50285BI-if00-port0 (ttyUSB0)" for each link.
std::vector<std::string> ById(const std::string& devRoot)
{
    const std::string dir = devRoot + "/serial/by-id";
    std::vector<std::string> links;
    for (const std::string& name : Names(dir)) {
        char target[4096];
        const ssize_t n = readlink((dir + "/" + name).c_str(), target, sizeof target - 1);
        std::string to = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
        to.erase(0, to.rfind('/') + 1);
        links.push_back(dir + "/" + name + (to.empty() ? "" : " (" + to + ")"));
    }
    return links;
}

// "/dev/ttyUSB0", "/dev/ttyS0-ttyS31": the nodes of each kind by number.
std::vector<std::string> Nodes(const std::string& devRoot)
{
    std::vector<std::string> out;
    const std::vector<std::string> names = Names(devRoot);
    for (const std::string kind : {"ttyUSB", "ttyACM", "ttyS"}) {
        std::vector<long> numbers;
        for (const std::string& name : names)
            if (name.size() > kind.size() && name.compare(0, kind.size(), kind) == 0 &&
                name.find_first_not_of("0123456789", kind.size()) == std::string::npos)
                numbers.push_back(std::strtol(name.c_str() + kind.size(), nullptr, 10));
        std::sort(numbers.begin(), numbers.end());
        for (size_t i = 0; i < numbers.size();) {
            size_t j = i;
            while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
                ++j;
            const std::string first = devRoot + "/" + kind + std::to_string(numbers[i]);
            if (j - i >= 2) {
                out.push_back(first + "-" + kind + std::to_string(numbers[j]));
                i = j + 1;
            } else {
                out.push_back(first);
                ++i;
            }
        }
    }
    return out;
}

std::string Joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

std::string NoDeviceAdvice(const std::string& port)
{
    struct stat st;
    if (port.find('/') == std::string::npos && ::stat(("/dev/" + port).c_str(), &st) == 0)
        return "; did you mean --port /dev/" + port + "? A port is named by its path";
    const std::string present = PresentDevices("/dev");
    if (present.empty())
        return "; serial devices here: none (nothing under /dev/serial/by-id, no ttyUSB, ttyACM or ttyS device): "
               "plug the adapter in; dmesg names it when it comes";
    return "; serial devices here: " + present + ": give --port one of them";
}

std::string PermissionAdvice(const fxserial::OpenFailure& f, const std::string& port)
{
    struct stat st;
    if (f.device.empty() || ::stat(f.device.c_str(), &st) != 0)
        return std::string();
    const group* g = getgrgid(st.st_gid);
    const std::string name = g ? g->gr_name : std::to_string(st.st_gid);
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return Printf("; it belongs to group %s, but its mode %04o does not let that group read and write it: ",
                      name.c_str(), static_cast<unsigned>(st.st_mode & 07777)) +
               "sudo chmod g+rw " + port + " (a udev rule makes that last)";
    // Listed in the group but not in it yet: a group joined after this login.
    const passwd* pw = getpwuid(geteuid());
    if (g && pw)
        for (char** member = g->gr_mem; *member; ++member)
            if (pw->pw_name == std::string(*member))
                return "; you are in group " + name + ", but this login is not yet: log in again (or newgrp " +
                       name + ")";
    return "; it belongs to group " + name + ": join it with sudo usermod -aG " + name +
           " $USER, then log in again";
}

std::string InUseAdvice(const fxserial::OpenFailure& f, const std::string& port)
{
    if (f.holder <= 0)
        return "; another program holds it exclusively: fuser -v " + port + " shows which";
    std::ifstream in("/proc/" + std::to_string(f.holder) + "/comm");
    std::string program;
    std::getline(in, program);
    return "; stop process " + std::to_string(f.holder) + (program.empty() ? "" : " (" + program + ")") +
           ", or see every holder of the port with fuser -v " + port;
}

}  // namespace

std::string PresentDevices(const std::string& devRoot)
{
    const std::string links = Joined(ById(devRoot));
    const std::string nodes = Joined(Nodes(devRoot));
    if (links.empty())
        return nodes.empty() ? nodes : "none under " + devRoot + "/serial/by-id (no USB adapter seen); " + nodes;
    return links + (nodes.empty() ? "" : ", " + nodes);
}

std::string PortAdvice(const fxserial::OpenFailure& failure, const std::string& port)
{
    switch (failure.fault) {
    case fxserial::OpenFault::NoDevice:
        return NoDeviceAdvice(port);
    case fxserial::OpenFault::NoPermission:
        return PermissionAdvice(failure, port);
    case fxserial::OpenFault::InUse:
        return InUseAdvice(failure, port);
    default:
        return std::string();
    }
}

}  // namespace fxhost

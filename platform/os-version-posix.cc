#include "platform/os-version.h"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>
#include <string_view>

namespace platform {
namespace {

// os-release(5): KEY=value lines, the value bare or in single or double
// quotes, with backslash escapes inside double quotes.
std::string unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        const char quote = value.front();
        value = value.substr(1, value.size() - 2);
        if (quote == '\'') return std::string(value);
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            out += value[i];
        }
        return out;
    }
    return std::string(value);
}

std::string prettyName() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        if (!in) continue;
        std::string line, name;
        while (std::getline(in, line)) {
            if (line.starts_with("PRETTY_NAME=")) return unquote(std::string_view(line).substr(12));
            if (line.starts_with("NAME=") && name.empty()) name = unquote(std::string_view(line).substr(5));
        }
        return name;
    }
    return {};
}

}  // namespace

OsVersion operatingSystemVersion() {
    OsVersion os;
    os.name = prettyName();
    struct utsname names {};
    if (::uname(&names) == 0) os.version = std::string(names.sysname) + " " + names.release + " " + names.machine;
    return os;
}

}  // namespace platform

#include <filesystem>
#include <system_error>

#include "platform/program.h"

namespace platform {

std::string executablePath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

void attachToParentConsole() {}  // a POSIX program inherits its terminal

std::string executableFileName(std::string_view base) { return std::string(base); }

}  // namespace platform

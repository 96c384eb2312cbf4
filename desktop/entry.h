// The program's entry point: service mode, or the desktop application.
#pragma once

#include <string>
#include <vector>

namespace corvalink {

inline constexpr const char* kServiceSwitch = "--service";
inline constexpr const char* kPreferredListenAddress = "127.0.0.1";
inline constexpr unsigned short kPreferredListenPort = 27999;

// `args` are the command-line arguments after the program path. Returns the
// process exit status.
int runProgram(const std::vector<std::string>& args);

}  // namespace corvalink

// The running program: its path, its arguments, and the native form of an
// executable's file name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Full path of the running executable; empty when it cannot be determined.
std::string executablePath();

// The command-line arguments after the program path, as UTF-8 (Windows reads
// the UTF-16 command line; argc/argv serve elsewhere).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Gives the program's standard output and error a place when it has none:
// a Windows GUI program started from a console writes to that console, and
// one started from Explorer or a link shows no window at all. Output that
// was redirected (a pipe, a file) stays where it goes. Elsewhere nothing to
// do. Call first in main.
void attachToParentConsole();

// "easytier-core" -> "easytier-core.exe" on Windows, unchanged elsewhere.
std::string executableFileName(std::string_view base);

}  // namespace platform

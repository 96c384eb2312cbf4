// What the tests need of the operating system itself, one implementation
// per system (test-system-posix.cc, test-system-win32.cc), so the tests
// read the same on both.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvalink::test {

// True for the Windows build, under Windows or Wine. For a test whose
// subject (a zenity dialog, file permission bits) exists only elsewhere.
bool onWindows();

// True when this Windows build runs under Wine rather than Windows; false
// elsewhere. Only for skipping a test that Wine cannot run.
bool runningUnderWine();

// Plants a symbolic link at `link` naming `target` (which need not exist),
// as a local user could: POSIX symlink(2); Windows CreateSymbolicLinkW
// (unprivileged, as developer mode allows). Says why when no link was made
// (Wine makes none), so the test can skip.
std::optional<std::string> plantSymlink(const std::filesystem::path& target, const std::filesystem::path& link);

// Sets this process's environment variable `name`, or removes it for
// nullopt.
void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);

// Where a tool double must be for the program to find it by its bare name,
// made so: on Linux `scratch`/tools, put first on PATH; on Windows the test
// executable's own folder, which the search order tries first.
std::filesystem::path toolDoubleFolder(const std::filesystem::path& scratch);

}  // namespace corvalink::test

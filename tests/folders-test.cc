// The well-known folders and the running program as the platform layer
// reports them.
#include <gtest/gtest.h>

#include <utility>

#include "common/utf8-path.h"
#include "platform/folders.h"
#include "platform/program.h"

namespace corvalink {
namespace {

TEST(Folders, ConfigAndTemporaryFoldersAreExistingFullPaths) {
    const std::pair<const char*, std::string> folders[] = {
        {"userConfigDir", platform::userConfigDir()},
        {"tempDir", platform::tempDir()},
    };
    for (const auto& [name, folder] : folders) {
        ASSERT_FALSE(folder.empty()) << name;
        EXPECT_TRUE(toPath(folder).is_absolute()) << name << ": " << folder;
        EXPECT_TRUE(std::filesystem::is_directory(toPath(folder))) << name << ": " << folder;
    }
}

TEST(Folders, EnvironmentVariablesAreReadAndUnsetOnesAreEmpty) {
    EXPECT_FALSE(platform::environmentVariable("PATH").empty());
    EXPECT_EQ(platform::environmentVariable("CORVALINK_TEST_NEVER_SET_7F3A"), "");
}

TEST(Program, ExecutablePathIsThisRunningTestProgram) {
    std::string path = platform::executablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(toPath(path).is_absolute()) << path;
    EXPECT_TRUE(std::filesystem::is_regular_file(toPath(path))) << path;
    EXPECT_EQ(toPath(path).filename(), toPath(platform::executableFileName("unit-tests"))) << path;
}

TEST(Program, ExecutableFileNameAddsThisSystemsSuffixToAnyBase) {
    // The suffix this system gives executables, read off the running one.
    std::string own = fromPath(toPath(platform::executablePath()).filename());
    ASSERT_EQ(own.rfind("unit-tests", 0), 0u) << own;
    std::string suffix = own.substr(std::string("unit-tests").size());
    for (std::string base : {"easytier-core", "easytier-cli", "name.with.dots", "caf\xC3\xA9"})
        EXPECT_EQ(platform::executableFileName(base), base + suffix);
}

}  // namespace
}  // namespace corvalink

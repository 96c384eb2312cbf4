// Atomic file replacement and folder creation, including non-ASCII names.
#include <gtest/gtest.h>

#include "common/utf8-path.h"
#include "platform/files.h"
#include "test-support.h"

namespace corvalink {
namespace {

int entriesIn(const std::filesystem::path& folder) {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

TEST(Files, ReplaceLeavesExactlyTheNewBytesInANonAsciiFolder) {
    test::TempDir dir;
    auto folder = dir / "d\xC3\xA4t\xC3\xA4 \xE6\x97\xA5\xE6\x9C\xAC" / "sub";
    ASSERT_TRUE(platform::createFolders(fromPath(folder), 0700));
    auto file = folder / "c\xC3\xB6nfig.json";
    const std::string contents[] = {"first", "", std::string(200000, 'x') + std::string("\r\n\n\0end", 7), "last"};
    for (const auto& bytes : contents) {
        std::string error;
        ASSERT_TRUE(platform::replaceFileAtomically(fromPath(file), bytes, 0600, &error)) << error;
        EXPECT_EQ(test::readFile(file), bytes);
        EXPECT_EQ(entriesIn(folder), 1);  // no temporary file left beside it
    }
}

TEST(Files, ReplaceThatCannotFinishFailsWithAReasonAndLeavesNothing) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "taken");
    const std::pair<const char*, std::filesystem::path> cases[] = {
        {"folder missing", dir / "missing" / "file"},
        {"a folder in the way", dir / "taken"},
    };
    for (const auto& [name, target] : cases) {
        std::string error;
        EXPECT_FALSE(platform::replaceFileAtomically(fromPath(target), "bytes", 0600, &error)) << name;
        EXPECT_NE(error.find("failed"), std::string::npos) << name << ": " << error;
    }
    EXPECT_EQ(entriesIn(dir.path()), 1);  // only "taken": no temporary file
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken"));
}

TEST(Files, CreateFoldersMakesParentsAcceptsExistingAndFailsUnderAFile) {
    test::TempDir dir;
    auto nested = dir / "\xC3\xA9t\xC3\xA9" / "b c" / "d";
    EXPECT_TRUE(platform::createFolders(fromPath(nested), 0755));
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    EXPECT_TRUE(platform::createFolders(fromPath(nested), 0755));
    test::writeFile(dir / "plain-file", "x");
    EXPECT_FALSE(platform::createFolders(fromPath(dir / "plain-file" / "sub"), 0755));
}

}  // namespace
}  // namespace corvalink

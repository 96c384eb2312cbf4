// Atomic file replacement, fresh files beside a target, and folder
// creation, including non-ASCII names.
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

// A link where the settings file goes (a game folder others may write to)
// is replaced by the file; the file it pointed at is never written.
TEST(Files, ReplaceSwapsALinkAtTheTargetForTheFileAndLeavesItsTargetAlone) {
    test::TempDir dir;
    auto folder = dir / "cstrike";
    std::filesystem::create_directories(folder);
    auto victim = dir / "elsewhere.cfg";
    test::writeFile(victim, "not yours");
    if (auto why = test::plantSymlink(victim, folder / "corvalink.cfg")) GTEST_SKIP() << *why;
    std::string error;
    ASSERT_TRUE(platform::replaceFileAtomically(fromPath(folder / "corvalink.cfg"), "rate 25000\n", 0644, &error))
        << error;
    EXPECT_EQ(test::readFile(victim), "not yours");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(folder / "corvalink.cfg")));
    EXPECT_EQ(test::readFile(folder / "corvalink.cfg"), "rate 25000\n");
    EXPECT_EQ(entriesIn(folder), 1);
}

// Names that nobody can plant in advance: each call a new one beside the
// target, never an existing entry touched, and discard takes it away again.
TEST(Files, CreateBesideMakesANewFileUnderAFreshNameEveryTime) {
    test::TempDir dir;
    auto folder = dir / "G\xC3\xA4me";
    std::filesystem::create_directories(folder);
    const std::string target = fromPath(folder / "ddraw.dll");
    test::writeFile(folder / "ddraw.dll", "old");
    test::writeFile(folder / "ddraw.dll.tmp", "old temporary");

    platform::OutputFile first, second;
    std::string error;
    ASSERT_TRUE(first.createBeside(target, &error)) << error;
    ASSERT_TRUE(second.createBeside(target, &error)) << error;
    EXPECT_NE(first.path(), second.path());
    for (const auto* file : {&first, &second}) {
        const std::string& path = file->path();
        ASSERT_TRUE(path.starts_with(target + ".")) << path;
        ASSERT_TRUE(path.ends_with(".tmp")) << path;
        std::string random = path.substr(target.size() + 1, path.size() - target.size() - 5);
        EXPECT_EQ(random.size(), 16u) << path;
        EXPECT_EQ(random.find_first_not_of("0123456789abcdef"), std::string::npos) << path;
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(toPath(path))));
    }
    ASSERT_TRUE(first.write("new", &error)) << error;
    ASSERT_TRUE(first.close(&error)) << error;
    EXPECT_EQ(test::readFile(toPath(first.path())), "new");
    EXPECT_EQ(test::readFile(folder / "ddraw.dll"), "old");
    EXPECT_EQ(test::readFile(folder / "ddraw.dll.tmp"), "old temporary");

    first.discard();   // closed already
    second.discard();  // still open
    EXPECT_FALSE(std::filesystem::exists(toPath(first.path())));
    EXPECT_FALSE(std::filesystem::exists(toPath(second.path())));
    EXPECT_EQ(entriesIn(folder), 2);

    platform::OutputFile none;
    EXPECT_FALSE(none.createBeside(fromPath(folder / "missing" / "ddraw.dll"), &error));
    EXPECT_NE(error.find("failed"), std::string::npos) << error;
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

// Which folder a chosen executable gives, and the lock that keeps two runs
// out of one folder.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/utf8-path.h"
#include "test-support.h"
#include "toolkit/game-folder.h"

namespace corvalink {
namespace {

using namespace std::chrono_literals;

TEST(GameExecutable, FolderAndFileName) {
    test::TempDir dir;
    const std::string folder = fromPath(dir / "Game's \xE2\x80\x9C" "Folder\xE2\x80\x9D v1.0");
    auto game = gameExecutable(fromPath(toPath(folder) / "ra2md.exe"));
    ASSERT_TRUE(game);
    EXPECT_EQ(game->folder, folder);
    EXPECT_EQ(game->fileName, "ra2md.exe");
    EXPECT_EQ(game->fileInFolder("ddraw.dll"), fromPath(toPath(folder) / "ddraw.dll"));

    // Nothing that would put files into whatever folder the process is in.
    for (const char* unusable : {"", "ra2md.exe", "games/ra2md.exe"}) EXPECT_FALSE(gameExecutable(unusable)) << unusable;
}

TEST(GameFolderLock, ASecondRunOnTheSameFolderWaits) {
    test::TempDir dir;
    const std::string folder = fromPath(dir / "Game");
    std::atomic<bool> secondIn{false};
    std::optional<GameFolderLock> first;
    first.emplace(folder);
    // The same folder written another way: other letter case, a "." step.
    std::thread second([&] {
        GameFolderLock lock(fromPath(dir / "GAME" / "."));
        secondIn = true;
    });
    // Another folder is not held up.
    std::thread other([&] { GameFolderLock lock(fromPath(dir / "Other")); });
    other.join();
    std::this_thread::sleep_for(100ms);  // room for a broken lock to let it in
    EXPECT_FALSE(secondIn);
    first.reset();
    EXPECT_TRUE(test::eventually([&] { return secondIn.load(); }));
    second.join();
}

}  // namespace
}  // namespace corvalink

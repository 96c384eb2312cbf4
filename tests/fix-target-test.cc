// Which executables the service may work beside: the rules on the text (on
// every OS), the system's own folders, and the path held as checked while
// the fix runs (where this OS's service applies fixes).
#include <gtest/gtest.h>

#include <array>

#include "common/text.h"
#include "common/utf8-path.h"
#include "platform/folders.h"
#include "platform/game-path.h"
#include "platform/program.h"
#include "service/fix-target.h"
#include "test-support.h"

namespace corvalink {
namespace {

namespace fs = std::filesystem;

const ProtectedFolders kFolders{"C:\\Windows", "C:\\ProgramData", "C:\\Program Files\\Corvalink"};

std::string refused(const char* reason) { return std::string(kFolderNotAccepted) + reason; }

TEST(FixPathText, EachUnsafeFormIsRefusedWithItsReason) {
    const char* const network = "it is a network path";
    const char* const device = "it is a device path";
    const char* const notFull = "it is not a full path on a drive (X:\\...)";
    const char* const character = "it holds a control character or one of \" < > | ? *";
    const char* const stream = "it names an alternate data stream";
    const char* const empty = "it has an empty name between two separators";
    const char* const dotOrSpace = "a name in it ends with a dot or a space";
    const char* const deviceName = "a name in it belongs to a device (CON, NUL, COM1, ...)";
    const char* const notExe = "the program is not an .exe file";
    const std::array<std::pair<const char*, const char*>, 44> kCases{{
        {"\\\\server\\share\\game.exe", network},
        {"\\\\127.0.0.1\\c$\\Games\\game.exe", network},
        {"//server/share/game.exe", network},
        {"\\/server\\share\\game.exe", network},
        {"\\\\?\\C:\\Games\\game.exe", device},
        {"\\\\?\\UNC\\server\\share\\game.exe", device},
        {"\\\\.\\C:\\Games\\game.exe", device},
        {"//./C:/Games/game.exe", device},
        {"\\??\\C:\\Games\\game.exe", device},
        {"game.exe", notFull},
        {"Games\\game.exe", notFull},
        {"\\Games\\game.exe", notFull},
        {"C:Games\\game.exe", notFull},
        {"C:", notFull},
        {"1:\\Games\\game.exe", notFull},
        {"\xC3\x84:\\Games\\game.exe", notFull},
        {"C:\\Games\\game.exe:evil", stream},
        {"C:\\Games\\game.exe::$DATA", stream},
        {"C:\\Games:evil\\game.exe", stream},
        {"C:\\Games\\ga\"me.exe", character},
        {"C:\\Games\\game\x01.exe", character},
        {"C:\\Games\\game\t.exe", character},
        {"C:\\Games\\game\n.exe", character},
        {"C:\\Games\\*.exe", character},
        {"C:\\Games\\game?.exe", character},
        {"C:\\Games\\<game>.exe", character},
        {"C:\\Games\\a|b.exe", character},
        {"C:\\Games\\\\game.exe", empty},
        {"C:\\\\Games\\game.exe", empty},
        {"C:\\Games\\game.exe\\", empty},
        {"C:\\Games.\\game.exe", dotOrSpace},
        {"C:\\Games \\game.exe", dotOrSpace},
        {"C:\\Games\\game.exe.", dotOrSpace},
        {"C:\\Games\\game.exe ", dotOrSpace},
        {"C:\\Games\\.\\game.exe", dotOrSpace},
        {"C:\\Games\\..\\Windows\\System32\\game.exe", dotOrSpace},
        {"C:\\Games\\nul.exe", deviceName},
        {"C:\\Games\\COM1.exe", deviceName},
        {"C:\\CON\\game.exe", deviceName},
        {"C:\\Games\\lpt9 .exe", deviceName},
        {"C:\\Games\\game.dll", notExe},
        {"C:\\Games\\game.exe.txt", notExe},
        {"C:\\Games\\game", notExe},
        {"C:\\Games\\exe", notExe},
    }};
    for (const auto& [path, reason] : kCases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(fixPathTextRefusal(path, kFolders), refused(reason));
    }
}

TEST(FixPathText, TheSystemsFoldersTheProgramsOwnAndDriveRootsAreRefused) {
    const char* const windows = "it is the Windows folder or inside it";
    const char* const programData = "it is ProgramData or inside it";
    const char* const program = "it is Corvalink's own folder or inside it";
    const char* const root = "it is a drive root";
    const std::array<std::pair<const char*, const char*>, 11> kCases{{
        {"C:\\Windows\\notepad.exe", windows},
        {"c:\\WINDOWS\\System32\\cmd.exe", windows},
        {"C:/Windows/SysWOW64/cmd.exe", windows},
        {"C:\\ProgramData\\Vendor\\updater.exe", programData},
        {"C:\\programdata\\game.exe", programData},
        {"C:\\Program Files\\Corvalink\\corvalink.exe", program},
        {"C:\\Program Files\\Corvalink\\bin\\easytier-core.exe", program},
        {"c:\\program files\\CORVALINK\\uninstall.exe", program},
        {"C:\\game.exe", root},
        {"D:\\game.exe", root},
        {"D:/game.exe", root},
    }};
    for (const auto& [path, reason] : kCases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(fixPathTextRefusal(path, kFolders), refused(reason));
    }
    // A protected folder given with a trailing separator, or a whole drive.
    EXPECT_EQ(fixPathTextRefusal("C:\\Windows\\notepad.exe", {"C:\\Windows\\", "", ""}), refused(windows));
    EXPECT_EQ(fixPathTextRefusal("E:\\Tools\\Corvalink.exe", {"", "", "E:\\"}), refused(program));
}

TEST(FixPathText, PlainFullPathsOnADrivePass) {
    for (const char* path : {
             "C:\\Program Files\\Red Alert 2\\ra2md.exe",
             "C:\\Program Files (x86)\\Warcraft III\\Frozen Throne.EXE",
             "D:\\Games\\StarCraft\\StarCraft.exe",
             "c:/games/ra2/ra2md.exe",
             "C:\\Windows.old.games\\game.exe",          // only a name like the Windows folder's
             "C:\\ProgramDataBackup\\game.exe",
             "C:\\Program Files\\Corvalink Games\\game.exe",
             "C:\\Spiele\\Die Siedler \xC3\xA4\\s4.exe",  // a non-ASCII name
             "C:\\Games\\.hidden\\game.exe",
             "C:\\Games\\game.exe.exe",
             "C:\\Games\\console.exe",                   // CON only as a whole name
             "C:\\Games\\com10.exe",
         }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(fixPathTextRefusal(path, kFolders), std::nullopt);
    }
}

TEST(ServiceProtectedFolders, AreTheSystemsFoldersAndTheRunningProgramsFolder) {
    const ProtectedFolders folders = serviceProtectedFolders();
    const std::string ownFolder = fromPath(toPath(platform::executablePath()).parent_path());
    EXPECT_EQ(lowerAscii(folders.program), lowerAscii(platform::realFolderPath(ownFolder)));
    EXPECT_FALSE(folders.program.empty());
    if (!platform::serviceAppliesFixes()) {
        EXPECT_EQ(folders.windows, "");
        EXPECT_EQ(folders.programData, "");
        return;
    }
    EXPECT_EQ(lowerAscii(folders.windows), lowerAscii(platform::environmentVariable("SystemRoot")));
    EXPECT_EQ(lowerAscii(folders.programData), lowerAscii(platform::environmentVariable("ProgramData")));
}

// A game the player installed in a folder of their own, which they may
// rename, empty or replace at any time.
class HeldGame : public ::testing::Test {
protected:
    void SetUp() override {
        if (!platform::serviceAppliesFixes()) GTEST_SKIP() << "this OS's service applies no fixes";
        test::writeFile(program, "MZ");
    }

    test::TempDir dir;
    fs::path games = dir / "Games";
    fs::path game = games / "Red Alert 2";
    fs::path program = game / "ra2md.exe";
};

TEST_F(HeldGame, AcceptedPathIsTheOneOnDisk) {
    std::string asked = fromPath(game / "RA2MD.EXE");
    FixTarget target = checkFixTarget(asked, {});
    ASSERT_EQ(target.refusal, std::nullopt);
    EXPECT_EQ(target.path, fromPath(program));
    ASSERT_TRUE(target.held);
}

// The swap a caller would race against the fix: move the checked folder
// away and put a junction to another folder under its name.
TEST_F(HeldGame, NothingOnTheCheckedPathCanBeMovedUntilTheFixEnds) {
    FixTarget target = checkFixTarget(fromPath(program), {});
    ASSERT_EQ(target.refusal, std::nullopt);
    for (const auto& [from, to] : {std::pair{game, games / "moved"}, std::pair{games, dir / "moved"},
                                   std::pair{program, game / "moved.exe"}}) {
        SCOPED_TRACE(fromPath(from));
        std::error_code ec;
        fs::rename(from, to, ec);
        EXPECT_TRUE(ec) << "moved while held";
    }
    std::error_code ec;
    EXPECT_FALSE(fs::remove(program, ec)) << "deleted while held";
    EXPECT_TRUE(fs::exists(program));

    // The fix itself works inside the folder: new files, backups, renames.
    test::writeFile(game / "ddraw.dll.tmp", "x");
    fs::rename(game / "ddraw.dll.tmp", game / "ddraw.dll");
    fs::rename(game / "ddraw.dll", game / "ddraw.dll.cvk.bak");

    target.held.reset();
    fs::rename(game, games / "moved", ec);
    EXPECT_FALSE(ec) << ec.message();
}

}  // namespace
}  // namespace corvalink

// The toolkit's system helpers against recording stand-ins for netsh, DISM
// and the file dialogs.
#include <gtest/gtest.h>

#include "common/json.h"
#include "common/utf8-path.h"
#include "platform/folders.h"
#include "platform/program.h"
#include "test-support.h"
#include "toolkit/fix-result.h"
#include "toolkit/system-helpers.h"

namespace corvalink {
namespace {

namespace fs = std::filesystem;

using test::recordedRuns;

TEST(FixResultJson, DetailsNullWhenEmptyAndKeysInOrder) {
    EXPECT_EQ(encodeJson(fixResultToJson({false, "ipx", "Select the game's executable first.", {}})),
              R"({"ok":false,"game_id":"ipx","summary":"Select the game's executable first.","details":null})");
    EXPECT_EQ(encodeJson(fixResultToJson({true, "ra2", "Done <3", {"a", "b"}})),
              R"({"ok":true,"game_id":"ra2","summary":"Done \u003c3","details":["a","b"]})");
}

class Firewall : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path tools = test::installToolDouble("netsh", dir);
};

TEST_F(Firewall, ProgramRuleIsDeletedThenAddedWithArgumentsIntact) {
    const std::string program = "C:\\Games\\Red Alert 2\\ra2md.exe";
    addFirewallAllow(program, "Corvalink-Red Alert 2");
    addFirewallAllow("", "Corvalink-Nothing");  // starts no command
    const std::vector<std::vector<std::string>> expected{
        {"advfirewall", "firewall", "delete", "rule", "name=Corvalink-Red Alert 2"},
        {"advfirewall", "firewall", "add", "rule", "name=Corvalink-Red Alert 2", "dir=in", "action=allow",
         "program=" + program, "enable=yes", "profile=any"},
    };
    EXPECT_EQ(recordedRuns(tools / "netsh.log"), expected);
}

TEST_F(Firewall, PortRulesForTcpThenUdpAndFailuresIgnored) {
    test::writeFile(tools / "netsh.exit", "1");
    addFirewallPort(6112, "Corvalink-WC3-6112");
    const std::vector<std::vector<std::string>> expected{
        {"advfirewall", "firewall", "delete", "rule", "name=Corvalink-WC3-6112-TCP"},
        {"advfirewall", "firewall", "add", "rule", "name=Corvalink-WC3-6112-TCP", "dir=in", "action=allow",
         "protocol=TCP", "localport=6112", "profile=any"},
        {"advfirewall", "firewall", "delete", "rule", "name=Corvalink-WC3-6112-UDP"},
        {"advfirewall", "firewall", "add", "rule", "name=Corvalink-WC3-6112-UDP", "dir=in", "action=allow",
         "protocol=UDP", "localport=6112", "profile=any"},
    };
    EXPECT_EQ(recordedRuns(tools / "netsh.log"), expected);
}

TEST(DirectPlay, RunsDismAndReportsItsOutcomeWithItsOutput) {
    test::TempDir dir;
    auto tools = test::installToolDouble("dism", dir);
    test::writeFile(tools / "dism.out", "\r\nDeployment Image Servicing\r\nThe operation completed successfully.\r\n");
    CommandOutcome ok = enableDirectPlay();
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.output, "Deployment Image Servicing\r\nThe operation completed successfully.");
    EXPECT_EQ(recordedRuns(tools / "dism.log"), (std::vector<std::vector<std::string>>{
                                            {"/online", "/enable-feature", "/featurename:DirectPlay", "/all", "/norestart"}}));
    test::writeFile(tools / "dism.exit", "3010");  // restart required counts as failure
    EXPECT_FALSE(enableDirectPlay().ok);
}

TEST(BrowseForExe, ReturnsTheChosenPathOrNothingOnCancel) {
    if (test::onWindows()) GTEST_SKIP() << "the Windows dialog is PowerShell's, which a test cannot stand in for";
    test::TempDir dir;
    auto tools = test::installToolDouble("zenity", dir);
    test::writeFile(tools / "zenity.out", "/home/ana/Games/Red Alert 2/ra2md.exe\n");
    BrowseResult chosen = browseForExe(kBrowseTitle);
    EXPECT_FALSE(chosen.error);
    EXPECT_EQ(chosen.path, "/home/ana/Games/Red Alert 2/ra2md.exe");
    auto args = recordedRuns(tools / "zenity.log");
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0][1], std::string("--title=") + kBrowseTitle);
    EXPECT_NE(args[0][2].find("Game Executables (*.exe)"), std::string::npos);
    EXPECT_NE(args[0][3].find("All Files (*.*)"), std::string::npos);

    test::writeFile(tools / "zenity.exit", "1");  // the user cancelled
    BrowseResult cancelled = browseForExe(kBrowseTitle);
    EXPECT_FALSE(cancelled.error);
    EXPECT_EQ(cancelled.path, "");
}

TEST(BrowseForExe, WithoutAnyDialogProgramItSaysSo) {
    if (test::onWindows()) GTEST_SKIP() << "Windows always has PowerShell";
    test::TempDir dir;
    std::string saved = platform::environmentVariable("PATH");
    test::setEnvironmentVariable("PATH", dir.str());
    BrowseResult none = browseForExe(kBrowseTitle);
    test::setEnvironmentVariable("PATH", saved);
    ASSERT_TRUE(none.error);
    EXPECT_NE(none.error->find("zenity"), std::string::npos);
}

TEST(DirExists, OnlyForFolders) {
    test::TempDir dir;
    test::writeFile(dir / "file.txt", "x");
    fs::create_directories(dir / "sp\xC3\xA4" "ce dir");
    EXPECT_TRUE(dirExists(fromPath(dir / "sp\xC3\xA4" "ce dir")));
    EXPECT_FALSE(dirExists(fromPath(dir / "file.txt")));
    EXPECT_FALSE(dirExists(fromPath(dir / "missing")));
    EXPECT_FALSE(dirExists(""));
}

}  // namespace
}  // namespace corvalink

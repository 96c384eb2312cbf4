// The five game recipes and the fallback, run for real against the download
// server and the netsh and DISM stand-ins.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>

#include "common/json.h"
#include "test-system.h"
#include "toolkit-fixture.h"
#include "toolkit/game-fixes.h"

namespace corvalink {
namespace {

using test::Runs;
namespace fs = std::filesystem;

// Joins several expected run lists into one, keeping their order. The wc3 and cs15 cases use it to
// expect the program rule's runs first and then the port rules' runs.
Runs concat(std::initializer_list<Runs> parts) {
    Runs all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class GameFixes : public test::ToolkitFixture {
protected:
    // Gives each case a clean start. It empties the game folder and deletes the netsh and DISM
    // logs, together with the scripted dism.exit and dism.out. Without this, one case's failing
    // DISM or its leftover files would carry into the next case. It then serves every path in
    // kAllFixFiles again, which undoes a forget() from an earlier case.
    void reset() {
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::remove(tools / "netsh.log");
        fs::remove(tools / "dism.log");
        fs::remove(tools / "dism.exit");
        fs::remove(tools / "dism.out");
        for (const auto& path : test::kAllFixFiles) server.serve(path, servedContent(path));
    }
};

// One table drives every recipe. Each row fixes the inputs, the reply fields, the netsh runs,
// whether DISM ran, and what the game folder holds afterwards.
TEST_F(GameFixes, EveryRecipeAndOutcome) {
    struct Case {
        const char* name;
        const char* gameId;
        const char* exeName;                     // in the game folder; "" for no path
        std::optional<std::string> missingFile;  // a server path that answers 404
        bool dismFails;
        bool ok;
        std::string summary;
        std::vector<std::string> details;
        // Built from the executable path only at run time, because the expected firewall rule
        // includes the full path that exe() produces.
        std::function<Runs(const std::string& exe)> netsh;
        // Compared as a sorted list of names, so the ra2 and sc rows list the downloaded files
        // alongside the executable written by the loop.
        std::vector<std::string> filesAfter;  // the game folder, sorted
        // Whether exactly one DISM run is expected; false means none at all.
        bool dismRun;
    };
    // Expects no netsh run. It is used wherever a recipe fails before reaching the firewall, or
    // has no path to put in a rule.
    auto none = [](const std::string&) { return Runs{}; };
    // Captures the rule name now and returns a function that later expects a single program rule
    // for whatever executable path the case produced.
    auto rule = [](std::string name) { return [name](const std::string& exe) { return programRule(name, exe); }; };
    // The six files the ra2 recipe downloads plus ra2md.exe itself, in the sorted order
    // folderContents() returns.
    const std::vector<std::string> ra2Files{"ddraw.dll", "ddraw.ini", "dpwsockx.dll", "ipxwrapper.dll", "mswsock.dll",
                                            "ra2md.exe", "wsock32.dll"};
    // Points worth noting in these rows. The br row whose DISM fails adds no firewall rule. The sc
    // row that fails on ddraw.ini keeps ddraw.dll and adds no rule. The ra2 row stops at its fifth
    // download. Game ids are matched by exact case, so "BR" and "Sc" take the fallback with the
    // Corvalink-Game rule. An unknown id with no path still reports ok with no runs at all.
    const std::vector<Case> kCases{
        {"br without a path: DirectPlay only", "br", "", std::nullopt, false, true,
         "Battle Realms DirectPlay LAN support enabled!", {"Enabled Windows Legacy Component: DirectPlay"}, none, {},
         true},
        {"br with a path: the rule line comes first", "br", "BattleRealms.exe", std::nullopt, false, true,
         "Battle Realms DirectPlay LAN support enabled!",
         {"Added Windows Firewall allow rule for BattleRealms.exe", "Enabled Windows Legacy Component: DirectPlay"},
         rule("Corvalink-BattleRealms"), {"BattleRealms.exe"}, true},
        {"br when DISM fails adds no rule", "br", "BattleRealms.exe", std::nullopt, true, false,
         "DirectPlay enable requires Administrator privileges.", {"Error: 740"}, none, {"BattleRealms.exe"}, true},
        {"sc installs cnc-ddraw and a program rule", "sc", "StarCraft.exe", std::nullopt, false, true,
         "StarCraft: Brood War is optimized for Windows 10/11 LAN!",
         {"Installed ddraw.dll (cnc-ddraw graphics & color fix)", "Installed ddraw.ini (cnc-ddraw graphics & color fix)",
          "Added Windows Firewall allow rule for UDP 6112"},
         rule("Corvalink-StarCraft"), {"StarCraft.exe", "ddraw.dll", "ddraw.ini"}, false},
        {"sc when ddraw.ini fails", "sc", "StarCraft.exe", "/fixes/cnc-ddraw/ddraw.ini", false, false,
         "Could not download cnc-ddraw files.",
         {"Installed ddraw.dll (cnc-ddraw graphics & color fix)",
          "Failed ddraw.ini: HTTP 404 from {base}/fixes/cnc-ddraw/ddraw.ini"},
         none, {"StarCraft.exe", "ddraw.dll"}, false},
        {"sc without a path", "sc", "", std::nullopt, false, false, "Select your StarCraft.exe first.", {}, none, {},
         false},
        {"ra2 with all six files: seven lines, the rule last", "ra2", "ra2md.exe", std::nullopt, false, true,
         "Red Alert 2 / Yuri's Revenge is now patched for Windows 10/11 LAN!",
         {"Installed IPXWrapper wsock32.dll (IPX-over-UDP LAN)", "Installed IPXWrapper core library (ipxwrapper.dll)",
          "Installed IPXWrapper mswsock.dll", "Installed IPXWrapper DirectPlay shim (dpwsockx.dll)",
          "Installed cnc-ddraw ddraw.dll (fixes black screen & Alt-Tab lag)",
          "Installed default cnc-ddraw config (ddraw.ini)", "Added Windows Firewall allow rule for ra2md.exe"},
         rule("Corvalink-RA2"), ra2Files, false},
        {"ra2 stops at the fifth file", "ra2", "ra2md.exe", "/fixes/cnc-ddraw/ddraw.dll", false, false,
         "Could not download RA2 fix files. Check internet connection.",
         {"Installed IPXWrapper wsock32.dll (IPX-over-UDP LAN)", "Installed IPXWrapper core library (ipxwrapper.dll)",
          "Installed IPXWrapper mswsock.dll", "Installed IPXWrapper DirectPlay shim (dpwsockx.dll)",
          "Failed ddraw.dll: HTTP 404 from {base}/fixes/cnc-ddraw/ddraw.dll"},
         none, {"dpwsockx.dll", "ipxwrapper.dll", "mswsock.dll", "ra2md.exe", "wsock32.dll"}, false},
        {"ra2 without a path", "ra2", "", std::nullopt, false, false, "Select your ra2.exe or ra2md.exe first.", {}, none,
         {}, false},
        {"wc3 on a file without version: one line", "wc3", "war3.exe", std::nullopt, false, true,
         "Warcraft III firewall & version check complete!", {"Opened Windows Firewall for Warcraft III (TCP/UDP 6112)"},
         [](const std::string& exe) { return concat({programRule("Corvalink-WC3", exe), portRules(6112, "Corvalink-WC3-6112")}); },
         {"war3.exe"}, false},
        {"wc3 without a path", "wc3", "", std::nullopt, false, false, "Select your war3.exe / Frozen Throne.exe first.",
         {}, none, {}, false},
        {"cs15 without a cstrike folder: no settings file", "cs15", "hl.exe", std::nullopt, false, true,
         "Counter-Strike (cstrike) is optimized for Windows 10/11 LAN!",
         {"Opened Windows Firewall for Counter-Strike (UDP/TCP 27015)",
          "Launch flags ready: -game cstrike -gl -noforcemaccel -noforcemparms"},
         [](const std::string& exe) { return concat({programRule("Corvalink-CS", exe), portRules(27015, "Corvalink-CS-27015")}); },
         {"hl.exe"}, false},
        {"cs13 without a path", "cs13", "", std::nullopt, false, false, "Select your hl.exe or cstrike.exe first.", {},
         none, {}, false},
        {"BR in capitals takes the fallback", "BR", "BattleRealms.exe", std::nullopt, false, true,
         "Firewall rule applied for LAN play.", {"Added Windows Firewall allow rule for BattleRealms.exe"},
         rule("Corvalink-Game"), {"BattleRealms.exe"}, false},
        {"Sc takes the fallback", "Sc", "StarCraft.exe", std::nullopt, false, true, "Firewall rule applied for LAN play.",
         {"Added Windows Firewall allow rule for StarCraft.exe"}, rule("Corvalink-Game"), {"StarCraft.exe"}, false},
        {"an unknown game without a path: nothing at all", "aoe2", "", std::nullopt, false, true,
         "Firewall rule applied for LAN play.", {}, none, {}, false},
    };
    for (const auto& c : kCases) {
        // Labels every failure inside this iteration with the row's name.
        SCOPED_TRACE(c.name);
        reset();
        // Makes the download server answer 404 for that one path during this case only; reset()
        // restores it.
        if (c.missingFile) server.forget(*c.missingFile);
        if (c.dismFails) {
            test::writeFile(tools / "dism.exit", "740");
            test::writeFile(tools / "dism.out", "\r\nError: 740\r\n");
        }
        std::string exePath;
        // An empty exeName, with its first character NUL, leaves exePath empty, which is how a row
        // asks for "no path selected".
        if (*c.exeName) {
            exePath = exe(c.exeName);
            // The file is really created, so the executable shows up in filesAfter and the recipes
            // find a real folder to write into.
            test::writeFile(folder / c.exeName, "MZ not really a game");
        }

        // The base is passed with a trailing slash here and without one in the Warcraft and
        // Counter-Strike tests below, so both spellings are exercised.
        FixResult result = applyWin11GameFix(c.gameId, exePath, server.base() + "/");
        EXPECT_EQ(result.OK, c.ok);
        // GameID must echo the id exactly as given, including "BR" and "Sc" on the fallback path.
        EXPECT_EQ(result.GameID, c.gameId);
        EXPECT_EQ(result.Summary, c.summary);
        // Some expected lines carry {base} where the server address appears in an HTTP 404
        // message; they are compared after fill().
        EXPECT_EQ(result.Details, fill(c.details));
        EXPECT_EQ(netshRuns(), c.netsh(exePath));
        // DISM runs only in the br rows; every other recipe, the fallback included, must not touch
        // it.
        EXPECT_EQ(dismRuns().size(), c.dismRun ? 1u : 0u);
        EXPECT_EQ(folderContents(), c.filesAfter);
    }
}

// An unknown game with no path produces no details. This pins that the empty list is encoded as
// JSON null, not as an empty array.
TEST_F(GameFixes, UnknownGameWithoutPathSendsNullDetails) {
    EXPECT_EQ(encodeJson(fixResultToJson(applyWin11GameFix("", "", ""))),
              R"({"ok":true,"game_id":"","summary":"Firewall rule applied for LAN play.","details":null})");
}

// Needs a real executable with a version resource, so it skips where the sample executables were
// not built.
TEST_F(GameFixes, WarcraftVersionIsReported) {
#ifndef EXE_VERSION_SAMPLES
    GTEST_SKIP() << "needs the mingw-w64 sample executables";
#else
    // Copied in under the name war3.exe so the wc3 recipe reads its version and adds a second
    // detail line after the firewall line.
    fs::copy_file(fs::path(EXE_VERSION_SAMPLES) / "comma-space.exe", folder / "war3.exe");
    FixResult result = applyWin11GameFix("wc3", exe("war3.exe"), server.base());
    EXPECT_EQ(result.Details, (std::vector<std::string>{
                                  "Opened Windows Firewall for Warcraft III (TCP/UDP 6112)",
                                  "Detected Warcraft III version: 1.26.0.6401 (make sure room friends match!)"}));
#endif
}

// Which mod folder receives corvalink.cfg depends on the game id and on which of the two folders
// exist.
TEST_F(GameFixes, CounterStrikeSettingsFileGoesToTheChosenModFolder) {
    struct Case {
        const char* gameId;
        std::vector<const char*> modFolders;
        // The folder expected to receive corvalink.cfg; nullopt means no settings file anywhere.
        std::optional<std::string> writtenTo;
    };
    // cs13 prefers cstrk13 when both folders exist, but falls back to cstrike if that is the only
    // one. cs15 uses only cstrike, so with only cstrk13 present it writes nothing.
    const std::array<Case, 5> kCases{{
        {"cs13", {"cstrk13", "cstrike"}, "cstrk13"},
        {"cs15", {"cstrk13", "cstrike"}, "cstrike"},
        {"cs13", {"cstrike"}, "cstrike"},
        {"cs13", {"cstrk13"}, "cstrk13"},
        {"cs15", {"cstrk13"}, std::nullopt},
    }};
    for (const auto& [gameId, modFolders, writtenTo] : kCases) {
        SCOPED_TRACE(std::string(gameId) + " with " + std::to_string(modFolders.size()) + " folders");
        reset();
        // Only the listed mod folders exist. hl.exe itself is never written, so the recipe must
        // work from the path alone.
        for (const char* mod : modFolders) fs::create_directories(folder / mod);
        // An older file of that name is replaced whole.
        if (writtenTo) test::writeFile(folder / *writtenTo / "corvalink.cfg", std::string(500, '#'));
        FixResult result = applyWin11GameFix(gameId, exe("hl.exe"), server.base());
        // With no file written, the summary and launch flags still name cstrike, so the
        // expectation falls back to it.
        std::string mod = writtenTo.value_or("cstrike");
        std::vector<std::string> expected{"Opened Windows Firewall for Counter-Strike (UDP/TCP 27015)"};
        // The detail uses a backslash separator on every platform, as the expected string shows.
        if (writtenTo) expected.push_back("Wrote optimal LAN netcode config to " + mod + "\\corvalink.cfg");
        expected.push_back("Launch flags ready: -game " + mod + " -gl -noforcemaccel -noforcemparms");
        EXPECT_EQ(result.Details, expected);
        EXPECT_EQ(result.Summary, "Counter-Strike (" + mod + ") is optimized for Windows 10/11 LAN!");
        // Each created folder is checked. Only the chosen one may hold the file, and with nullopt
        // none may.
        for (const char* other : modFolders) {
            bool here = writtenTo && *writtenTo == other;
            EXPECT_EQ(fs::exists(folder / other / "corvalink.cfg"), here) << other;
        }
        if (!writtenTo) continue;
        fs::path cfg = folder / *writtenTo / "corvalink.cfg";
        const std::string bytes = test::readFile(cfg);
        // The content is 38+11+18+15+12+9 = 103 bytes. It is shorter than the 500-byte file placed
        // there earlier, so any stale tail would show up as extra bytes.
        EXPECT_EQ(bytes.size(), 103u);
        EXPECT_EQ(bytes,
                  "// Corvalink Optimal SEA LAN Settings\nrate 25000\ncl_updaterate 101\ncl_cmdrate 101\nfps_max 101\nsv_lan 1\n");
        if (!test::onWindows()) {  // Windows has no permission bits
            using fs::perms;
            // Expects mode 0644: owner read and write, group and others read only.
            EXPECT_EQ(fs::status(cfg).permissions() & perms::all,
                      perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
        }
        // Nothing else is left in the mod folder (no temporary file).
        EXPECT_EQ(std::distance(fs::directory_iterator(folder / *writtenTo), fs::directory_iterator()), 1);
    }
}

}  // namespace
}  // namespace corvalink

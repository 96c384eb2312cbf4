// The four universal actions, run for real against the download server and
// the netsh and DISM stand-ins: results word for word, files, commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "common/json.h"
#include "test-system.h"
#include "toolkit-fixture.h"
#include "toolkit/universal-toolkit.h"

namespace corvalink {
namespace {

using test::Runs;

class UniversalToolkit : public test::ToolkitFixture {};

TEST_F(UniversalToolkit, EveryActionAndOutcome) {
    // Picks the executable path a case passes. Relative is a bare file name with no folder, and
    // the toolkit must reject it exactly like None.
    enum Exe { None, Ra2md, NoExtension, TwoDots, Relative };
    struct Case {
        const char* name;
        const char* action;
        Exe exe;
        std::optional<std::string> missingFile;  // a server path that answers 404
        bool ok;
        std::string summary;
        std::vector<std::string> details;
        std::vector<std::string> filesAfter;  // the game folder, sorted
        std::string rule;                     // the firewall rule added, if any
        // Whether exactly one DISM run is expected; its arguments are checked only in the
        // DirectPlay failure test.
        bool dismRun;
    };
    // Expected texts hold {folder} and {base}. fill replaces them at run time, because both the
    // temporary folder and the server's address change from run to run.
    const std::vector<Case> kCases{
        {"ipx installs four files and a rule", "ipx", Ra2md, std::nullopt, true,
         "IPXWrapper (4 DLLs) installed! Classic IPX LAN games now work on Windows 10/11.",
         {"Installed wsock32.dll into {folder}", "Installed ipxwrapper.dll into {folder}",
          "Installed mswsock.dll into {folder}", "Installed dpwsockx.dll into {folder}"},
         {"dpwsockx.dll", "ipxwrapper.dll", "mswsock.dll", "wsock32.dll"}, "Corvalink-IPX-Game", false},
        {"ipx stops at the third file and adds no rule", "ipx", Ra2md, "/fixes/ra2/mswsock.dll", false,
         "Could not download mswsock.dll: HTTP 404 from {base}/fixes/ra2/mswsock.dll",
         {"Installed wsock32.dll into {folder}", "Installed ipxwrapper.dll into {folder}"},
         {"ipxwrapper.dll", "wsock32.dll"}, "", false},
        {"ipx without an executable", "ipx", None, std::nullopt, false,
         "Select a game .exe first (e.g., ra2.exe or ra2md.exe).", {}, {}, "", false},
        {"ipx with a path that is not a full path", "ipx", Relative, std::nullopt, false,
         "Select a game .exe first (e.g., ra2.exe or ra2md.exe).", {}, {}, "", false},
        {"ddraw installs two files and no rule", "ddraw", Ra2md, std::nullopt, true,
         "cnc-ddraw installed! Fixes black screens, color glitches, and Alt-Tab lag.",
         {"Installed cnc-ddraw ddraw.dll into {folder}", "Installed cnc-ddraw ddraw.ini into {folder}"},
         {"ddraw.dll", "ddraw.ini"}, "", false},
        {"ddraw stops at the settings file", "ddraw", Ra2md, "/fixes/cnc-ddraw/ddraw.ini", false,
         "Could not download ddraw.ini: HTTP 404 from {base}/fixes/cnc-ddraw/ddraw.ini",
         {"Installed cnc-ddraw ddraw.dll into {folder}"}, {"ddraw.dll"}, "", false},
        {"ddraw without an executable", "ddraw", None, std::nullopt, false,
         "Select a game .exe first (e.g., ra2.exe, StarCraft.exe, AoE2).", {}, {}, "", false},
        {"firewall for ra2md.exe", "firewall", Ra2md, std::nullopt, true,
         "Windows Firewall allow rule added for ra2md.exe!",
         {"Added inbound Allow rule (Private & Public) for ra2md.exe"}, {}, "Corvalink-ra2md", false},
        {"firewall for a name without extension in a dotted folder", "firewall", NoExtension, std::nullopt, true,
         "Windows Firewall allow rule added for game!", {"Added inbound Allow rule (Private & Public) for game"}, {},
         "Corvalink-game", false},
        {"firewall cuts only the last extension", "firewall", TwoDots, std::nullopt, true,
         "Windows Firewall allow rule added for Game.Setup.exe!",
         {"Added inbound Allow rule (Private & Public) for Game.Setup.exe"}, {}, "Corvalink-Game.Setup", false},
        {"firewall without an executable", "firewall", None, std::nullopt, false,
         "Select any game .exe first to allow it through Windows Firewall.", {}, {}, "", false},
        {"directplay needs no executable", "directplay", None, std::nullopt, true,
         "DirectPlay enabled for Battle Realms, Age of Empires II, Stronghold & classic LAN games!",
         {"Enabled Windows Legacy Feature: DirectPlay"}, {}, "", true},
        {"IPX in capitals is unknown", "IPX", Ra2md, std::nullopt, false, "Unknown toolkit action.", {}, {}, "", false},
        {"the empty action is unknown", "", Ra2md, std::nullopt, false, "Unknown toolkit action.", {}, {}, "", false},
    };
    // All cases share one fixture, so each pass first wipes the folder, the tool logs and the
    // served files. Otherwise a case would see files, runs or 404s left by the case before it.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::filesystem::remove(tools / "netsh.log");
        std::filesystem::remove(tools / "dism.log");
        // Serves every file again, because the previous case may have forgotten one. A case's
        // missing file is forgotten only after that.
        for (const auto& path : test::kAllFixFiles) server.serve(path, servedContent(path));
        if (c.missingFile) server.forget(*c.missingFile);

        std::string exePath;
        switch (c.exe) {
            case None: break;
            case Ra2md: exePath = exe("ra2md.exe"); break;
            case NoExtension: exePath = exe("game"); break;
            case TwoDots: exePath = exe("Game.Setup.exe"); break;
            // A bare name like this has no folder part, so it has nothing to install into.
            case Relative: exePath = "ra2md.exe"; break;
        }

        // Trailing slashes on the base do not reach the server's paths.
        FixResult result = applyUniversalToolkit(c.action, exePath, server.base() + "//");
        EXPECT_EQ(result.OK, c.ok);
        EXPECT_EQ(result.GameID, c.action);
        EXPECT_EQ(result.Summary, fill(c.summary));
        EXPECT_EQ(result.Details, fill(c.details));
        // A failed download keeps the files written before it. For example, ipx stopping at
        // mswsock.dll leaves ipxwrapper.dll and wsock32.dll behind.
        EXPECT_EQ(folderContents(), c.filesAfter);
        for (const auto& file : c.filesAfter) {
            // Finds the served path by its file name. The iterator is dereferenced unchecked, so
            // every name in filesAfter must end one of kAllFixFiles.
            const std::string& path = *std::find_if(test::kAllFixFiles.begin(), test::kAllFixFiles.end(),
                                                    [&](const std::string& p) { return p.ends_with("/" + file); });
            EXPECT_EQ(test::readFile(folder / file), servedContent(path)) << file;
        }
        // A rule shows up as netsh's delete-then-add pair, built with the path exactly as passed.
        // For example, Game.Setup.exe gives Corvalink-Game.Setup: only the last extension is cut.
        EXPECT_EQ(netshRuns(), c.rule.empty() ? Runs{} : programRule(c.rule, exePath));
        EXPECT_EQ(dismRuns().size(), c.dismRun ? 1u : 0u);
    }
    // The base was passed with "//" appended. A path such as "///fixes/..." would fail this check,
    // so these paths show the extra slashes were dropped.
    for (const auto& path : server.requestedPaths()) EXPECT_TRUE(path.starts_with("/fixes/")) << path;
}

TEST_F(UniversalToolkit, DirectPlayFailureReportsDismsOwnWords) {
    test::writeFile(tools / "dism.exit", "740");
    test::writeFile(tools / "dism.out", "\r\n\r\nError: 740\r\n\r\nElevated permissions are required.\r\n\r\n");
    FixResult result = applyUniversalToolkit("directplay", "", "");
    // The blank lines around DISM's text are trimmed, but the "\r\n\r\n" inside it is kept word
    // for word.
    EXPECT_EQ(result, (FixResult{false, "directplay", "DirectPlay enable failed.",
                                 {"Error: 740\r\n\r\nElevated permissions are required."}}));
    // DirectPlay needs neither an executable nor a base, and it runs DISM exactly once with these
    // five arguments.
    EXPECT_EQ(dismRuns(), (Runs{{"/online", "/enable-feature", "/featurename:DirectPlay", "/all", "/norestart"}}));
}

// Two callers ask for DirectPlay at once: the second DISM starts only once
// the first has ended. Each run lingers long enough for a second start to
// fall inside it if runs could overlap; the stand-in's start and end marks
// say whether one did.
TEST_F(UniversalToolkit, DirectPlayRequestsAtOnceRunDismOneAfterTheOther) {
    // Each run sleeps one second, so two runs that could overlap would do so.
    test::writeFile(tools / "dism.sleep-ms", "1000");
    FixResult second;
    // One call runs on another thread and one on the test thread, so both ask at the same moment.
    std::thread other([&] { second = applyUniversalToolkit("directplay", "", ""); });
    FixResult first = applyUniversalToolkit("directplay", "", "");
    other.join();
    EXPECT_TRUE(first.OK);
    EXPECT_TRUE(second.OK);
    // Overlapping runs would leave start, start, end, end. Alternating marks show the second run
    // began only after the first ended.
    EXPECT_EQ(test::readLines(tools / "dism.marks"), (std::vector<std::string>{"start", "end", "start", "end"}));
    EXPECT_EQ(dismRuns().size(), 2u);
}

// A DISM that never ends (this one would wait ten minutes) is stopped at the
// limit, and the action fails in its own words, with what DISM printed and
// why it was stopped.
TEST_F(UniversalToolkit, DirectPlayStopsADismThatNeverEndsAtTheLimit) {
    test::writeFile(tools / "dism.out", "\r\nDeployment Image Servicing and Management tool\r\n");
    test::writeFile(tools / "dism.sleep-ms", "600000");
    // The fourth argument sets the time limit DISM is given, here 300 ms.
    FixResult result = applyUniversalToolkit("directplay", "", "", std::chrono::milliseconds(300));
    EXPECT_FALSE(result.OK);
    EXPECT_EQ(result.GameID, "directplay");
    EXPECT_EQ(result.Summary, "DirectPlay enable failed.");
    const std::string stopped = "DISM did not finish within 300 ms and was stopped.";
    ASSERT_EQ(result.Details.size(), 1u);
    // Only the ending is sure here, because DISM may be stopped before it printed anything.
    EXPECT_TRUE(result.Details[0].ends_with(stopped)) << result.Details[0];
    auto marks = test::readLines(tools / "dism.marks");
    // The stand-in marks its start once it has printed; a slow start (Wine)
    // may be stopped before that.
    if (!marks.empty()) {
        EXPECT_EQ(result.Details[0], "Deployment Image Servicing and Management tool\n" + stopped);
    }
    EXPECT_EQ(std::count(marks.begin(), marks.end(), "end"), 0);
    test::writeFile(tools / "dism.sleep-ms", "0");
}

TEST_F(UniversalToolkit, DismThatCannotStartGivesOneEmptyLine) {
    if (test::onWindows()) GTEST_SKIP() << "the system folder may hold a dism.exe of its own";
    std::filesystem::remove(tools / "dism");  // no other dism on a Linux PATH
    FixResult result = applyUniversalToolkit("directplay", "", "");
    EXPECT_EQ(result, (FixResult{false, "directplay", "DirectPlay enable failed.", {""}}));
}

}  // namespace
}  // namespace corvalink

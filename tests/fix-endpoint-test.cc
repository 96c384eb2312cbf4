// /svc/fix: who may name the download source, which routine runs, which
// folders the service works in for callers it cannot tell apart, and what
// refused requests change (nothing). Its own settings file for the base.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>

#include "common/json.h"
#include "common/product.h"
#include "common/program-settings.h"
#include "common/utf8-path.h"
#include "file-links.h"
#include "platform/game-path.h"
#include "platform/program.h"
#include "route-call.h"
#include "service/service-address.h"
#include "service/service-api.h"
#include "toolkit-fixture.h"
#include "toolkit/fix-result.h"

namespace corvalink {
namespace {

namespace fs = std::filesystem;

// A game installed in the sandbox, and the service's folders that no game
// folder may be, there too.
class ServiceFix : public test::ToolkitFixture {
protected:
    ServiceFix() { test::writeFile(folder / "ra2md.exe", "MZ"); }

    HttpReply post(const std::string& body, const std::string& method = "POST") {
        HttpRequest request;
        request.method = method;
        request.body = body;
        return test::callRoute(routes, kServiceFixPath, request);
    }

    static std::string fixRequest(const std::string& action, const std::string& gameId, const std::string& exe,
                                  const std::string& base) {
        Json j = Json::object();
        if (!action.empty()) j["action"] = action;
        if (!gameId.empty()) j["game_id"] = gameId;
        j["exe_path"] = exe;
        j["dl_base_url"] = base;
        return encodeJson(j);
    }

    // The UTF-8 path of a place in the sandbox, separators as the system writes them.
    std::string inSandbox(const std::string& relative) const { return fromPath((dir / relative).make_preferred()); }

    // Every name in the sandbox with its size (-1 for a folder): what a
    // refused request must leave as it was.
    std::map<std::string, std::intmax_t> sandboxContents() const {
        std::map<std::string, std::intmax_t> contents;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            std::error_code ec;
            contents[fromPath(entry.path())] =
                entry.is_directory(ec) ? -1 : static_cast<std::intmax_t>(entry.file_size(ec));
        }
        return contents;
    }

    static void expectNoFixesOnThisOs(const HttpReply& reply) {
        EXPECT_EQ(reply.status, 403) << reply.body;
        EXPECT_EQ(Json::parse(reply.body)["error"], kFixesOnlyOnWindows);
    }

    // 403 with `error`; where this OS's service applies no fixes, 403 with that.
    static void expectRefused(const HttpReply& reply, const std::string& error) {
        if (!platform::serviceAppliesFixes()) return expectNoFixesOnThisOs(reply);
        EXPECT_EQ(reply.status, 403) << reply.body;
        EXPECT_EQ(Json::parse(reply.body)["error"], error);
    }

    const std::vector<std::string> kJustTheGame{"ra2md.exe"};
    ProtectedFolders protectedFolders{inSandbox("Windows"), inSandbox("ProgramData"), inSandbox("Corvalink")};
    // No engine is started here: the routes only need one to exist.
    EasyTierManager engine{fromPath(dir / "engine"), "127.0.0.1:15888", false, nullptr, [] { return false; }, {}};
    std::vector<HttpRoute> routes =
        serviceApiRoutes(engine, {.downloadBase = [this] { return server.base(); }, .protectedFolders = protectedFolders});
};

TEST_F(ServiceFix, OnlyTheServicesOwnBaseOrNoneIsAccepted) {
    struct Case {
        const char* name;
        std::string base;
        int status;
    };
    const std::vector<Case> kCases{
        {"the own base", server.base(), 200},
        {"with a trailing slash", server.base() + "/", 200},
        {"with several", server.base() + "///", 200},
        {"left empty", "", 200},
        {"another server", "http://127.0.0.1:1", 403},
        {"the own base as a prefix", server.base() + ".evil.example", 403},
        {"a folder below the own base", server.base() + "/other", 403},
        {"the built-in base", std::string(kDownloadBaseUrl), 403},
    };
    for (const auto& [name, base, status] : kCases) {
        SCOPED_TRACE(name);
        fs::remove_all(folder);
        test::writeFile(folder / "ra2md.exe", "MZ");
        auto requestsBefore = server.requestedPaths().size();
        HttpReply reply = post(fixRequest("ddraw", "", exe(), base));
        if (status == 403) {
            // The download source is checked first, on every OS.
            EXPECT_EQ(reply.status, 403) << reply.body;
            EXPECT_EQ(Json::parse(reply.body)["error"],
                      "download source not accepted: the service fetches fixes only from " + server.base());
            EXPECT_EQ(folderContents(), kJustTheGame);
            EXPECT_EQ(server.requestedPaths().size(), requestsBefore);
        } else if (!platform::serviceAppliesFixes()) {
            expectNoFixesOnThisOs(reply);
            EXPECT_EQ(folderContents(), kJustTheGame);
            EXPECT_EQ(server.requestedPaths().size(), requestsBefore);
        } else {
            EXPECT_EQ(reply.status, status) << reply.body;
            // The files come from the service's base, whatever was named.
            EXPECT_EQ(test::readFile(folder / "ddraw.dll"), servedContent("/fixes/cnc-ddraw/ddraw.dll"));
        }
    }
}

TEST_F(ServiceFix, TheActionWinsOverTheGameAndNeitherRunsTheFallback) {
    struct Case {
        const char* name;
        std::string action, gameId;
        std::string reply;
    };
    const std::vector<Case> kCases{
        {"both set: the action runs", "firewall", "ra2",
         R"({"ok":true,"game_id":"firewall","summary":"Windows Firewall allow rule added for ra2md.exe!",)"
         R"("details":["Added inbound Allow rule (Private \u0026 Public) for ra2md.exe"]})"},
        {"only the game", "", "br",
         R"({"ok":true,"game_id":"br","summary":"Battle Realms DirectPlay LAN support enabled!",)"
         R"("details":["Added Windows Firewall allow rule for ra2md.exe","Enabled Windows Legacy Component: DirectPlay"]})"},
        {"neither: the fallback recipe", "", "",
         R"({"ok":true,"game_id":"","summary":"Firewall rule applied for LAN play.",)"
         R"("details":["Added Windows Firewall allow rule for ra2md.exe"]})"},
    };
    for (const auto& [name, action, gameId, expected] : kCases) {
        SCOPED_TRACE(name);
        HttpReply reply = post(fixRequest(action, gameId, exe(), ""));
        if (!platform::serviceAppliesFixes()) {
            expectNoFixesOnThisOs(reply);
            continue;
        }
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, expected + "\n");
    }
    if (!platform::serviceAppliesFixes()) {
        EXPECT_TRUE(netshRuns().empty());
        EXPECT_TRUE(dismRuns().empty());
    }
}

TEST_F(ServiceFix, BadRequestsChangeNothing) {
    const std::array<std::tuple<const char*, std::string, int, const char*>, 9> kCases{{
        {"GET", fixRequest("ipx", "", exe(), ""), 405, "POST required"},
        {"Post", fixRequest("ipx", "", exe(), ""), 405, "POST required"},
        {"POST", "", 400, "invalid json"},
        {"POST", "[]", 400, "invalid json"},
        {"POST", R"({"action":["ipx"]})", 400, "invalid json"},
        {"POST", R"({"exe_path":{"a":1},"action":"ipx"})", 400, "invalid json"},
        {"POST", R"({"dl_base_url":false})", 400, "invalid json"},
        {"POST", std::string(100000, '[') + std::string(100000, ']'), 400, "invalid json"},
        {"POST", "{\"action\":\"ipx\",\"exe_path\":\"\xff\xfe\"", 400, "invalid json"},
    }};
    for (const auto& [method, body, status, error] : kCases) {
        SCOPED_TRACE(std::string(method) + " " + body.substr(0, 60));
        HttpReply reply = post(body, method);
        EXPECT_EQ(reply.status, status);
        EXPECT_EQ(Json::parse(reply.body)["error"], error);
    }
    EXPECT_EQ(folderContents(), kJustTheGame);
    EXPECT_TRUE(server.requestedPaths().empty());
    EXPECT_TRUE(netshRuns().empty());
    EXPECT_TRUE(dismRuns().empty());
}

// Each a local program's attempt to have the service write, rename or open
// a firewall where it must not, or reach out to another host.
TEST_F(ServiceFix, RefusedFoldersAreLeftAsTheyWereAndNothingRuns) {
    for (const char* program : {"Windows/System32/svchost.exe", "ProgramData/Vendor/updater.exe",
                                "Corvalink/corvalink.exe", "Corvalink/bin/easytier-core.exe",
                                "Elsewhere/Sub/game.exe", "Games/Plain/ra2md.dll"})
        test::writeFile(dir / program, "MZ");
    fs::create_directories(dir / "Folder.exe");
    const test::LinkMade junction = test::makeJunction(dir / "Games" / "Junction", dir / "Corvalink");
    const test::LinkMade folderLink = test::makeSymbolicLink(dir / "Games" / "Linked", dir / "Corvalink");
    const test::LinkMade parentLink = test::makeSymbolicLink(dir / "Games" / "LinkedAbove", dir / "Elsewhere");
    const test::LinkMade programLink =
        test::makeSymbolicLink(dir / "Games" / "Plain" / "game.exe", dir / "Corvalink" / "corvalink.exe");
    std::string notFixed = "A:\\";
    for (char letter = 'Z'; letter > 'C'; --letter) {
        std::string root = std::string(1, letter) + ":\\";
        if (!platform::isLocalFixedDrive(root)) {
            notFixed = root;
            break;
        }
    }

    const std::string game = fromPath(folder), driveRoot = fromPath(dir.path().root_path());
    const std::string folderLinkReason = "a folder on its path is a link, junction or mount point";
    // A host link to a file is followed even when opened as a link, so under
    // Wine only its real path gives it away.
    const std::string programLinkReason = programLink == test::LinkMade::ByHost
                                              ? "its real path is not the one given (a link or a short name is on the way)"
                                              : "the program is a link";
    struct Case {
        const char* name;
        std::string path;
        std::string reason;
        // Outside the sandbox: asked only for what writes nothing there
        // (rules, DISM, the version reader) should the check ever fail.
        bool outside = false;
        bool linkNotMade = false;  // the link the case needs could not be made here
    };
    const std::vector<Case> kCases{
        {"a network path", "\\\\127.0.0.1\\share\\game.exe", "it is a network path", true},
        {"a network path with slashes", "//127.0.0.1/share/game.exe", "it is a network path", true},
        {"a \\\\?\\ path", "\\\\?\\" + exe(), "it is a device path"},
        {"a \\\\.\\ path", "\\\\.\\" + exe(), "it is a device path"},
        {"a stream", exe() + ":evil", "it names an alternate data stream"},
        {"a quotation mark", game + "\\ra2\"md.exe", "it holds a control character or one of \" < > | ? *"},
        {"a control character", game + "\\ra2md\x01.exe", "it holds a control character or one of \" < > | ? *"},
        {"a folder with a trailing dot", game + ".\\ra2md.exe", "a name in it ends with a dot or a space"},
        {"a folder with a trailing space", game + " \\ra2md.exe", "a name in it ends with a dot or a space"},
        {"a way up with ..", game + "\\..\\Corvalink\\corvalink.exe", "a name in it ends with a dot or a space"},
        {"a device name", game + "\\nul.exe", "a name in it belongs to a device (CON, NUL, COM1, ...)"},
        {"a relative path", "ra2md.exe", "it is not a full path on a drive (X:\\...)", true},
        {"not an .exe", inSandbox("Games/Plain/ra2md.dll"), "the program is not an .exe file"},
        {"a drive that is not fixed", notFixed + "Games\\game.exe", "it is not on a local fixed drive", true},
        {"a missing file", exe("missing.exe"), "the program does not exist"},
        {"a folder", inSandbox("Folder.exe"), "the program is not a regular file"},
        {"under the Windows folder", inSandbox("Windows/System32/svchost.exe"), "it is the Windows folder or inside it"},
        {"under ProgramData", inSandbox("ProgramData/Vendor/updater.exe"), "it is ProgramData or inside it"},
        {"the program's own folder", inSandbox("Corvalink/corvalink.exe"), "it is Corvalink's own folder or inside it"},
        {"below the program's own folder", inSandbox("Corvalink/bin/easytier-core.exe"),
         "it is Corvalink's own folder or inside it"},
        {"a drive root", driveRoot + "game.exe", "it is a drive root", true},
        {"a junction into the program's folder", inSandbox("Games/Junction/corvalink.exe"), folderLinkReason, false,
         junction == test::LinkMade::None},
        {"a symbolic link to the program's folder", inSandbox("Games/Linked/corvalink.exe"), folderLinkReason, false,
         folderLink == test::LinkMade::None},
        {"a symbolic link above the game folder", inSandbox("Games/LinkedAbove/Sub/game.exe"), folderLinkReason, false,
         parentLink == test::LinkMade::None},
        {"a symbolic link as the program", inSandbox("Games/Plain/game.exe"), programLinkReason, false,
         programLink == test::LinkMade::None},
    };
    std::vector<std::string> notMade;
    for (const auto& [name, path, reason, outside, linkNotMade] : kCases) {
        SCOPED_TRACE(name);
        if (linkNotMade) {
            notMade.push_back(name);
            continue;
        }
        const auto before = sandboxContents();
        // Files and a rule (or a rule alone), DISM and a rule, the version
        // reader and rules.
        for (const auto& [action, gameId] :
             {std::pair{outside ? "firewall" : "ipx", ""}, std::pair{"", "br"}, std::pair{"", "wc3"}}) {
            SCOPED_TRACE(std::string(action) + gameId);
            expectRefused(post(fixRequest(action, gameId, path, "")), std::string(kFolderNotAccepted) + reason);
        }
        EXPECT_EQ(sandboxContents(), before);
    }
    EXPECT_EQ(folderContents(), kJustTheGame);
    EXPECT_TRUE(server.requestedPaths().empty());
    EXPECT_TRUE(netshRuns().empty());
    EXPECT_TRUE(dismRuns().empty());
    if (!notMade.empty()) GTEST_SKIP() << "no link could be made here for: " << ::testing::PrintToString(notMade);
}

TEST_F(ServiceFix, AGameFolderGetsItsFilesBackupAndRuleUnderItsNameOnDisk) {
    if (!platform::serviceAppliesFixes()) GTEST_SKIP() << kFixesOnlyOnWindows;
    test::writeFile(folder / "wsock32.dll", "the game's own");
    // Asked for in other letters and with "/": what is written and allowed
    // is the folder and program as they are on disk.
    std::string asked = fromPath(folder / "RA2MD.EXE");
    std::replace(asked.begin(), asked.end(), '\\', '/');
    HttpReply reply = post(fixRequest("ipx", "", asked, ""));
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto result = fixResultFromJson(reply.body);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->OK) << result->Summary;
    EXPECT_EQ(result->Details, fill(std::vector<std::string>{
                                   "Installed wsock32.dll into {folder}", "Installed ipxwrapper.dll into {folder}",
                                   "Installed mswsock.dll into {folder}", "Installed dpwsockx.dll into {folder}"}));
    EXPECT_EQ(folderContents(), (std::vector<std::string>{"dpwsockx.dll", "ipxwrapper.dll", "mswsock.dll", "ra2md.exe",
                                                          "wsock32.dll", "wsock32.dll.cvk.bak"}));
    EXPECT_EQ(test::readFile(folder / "wsock32.dll.cvk.bak"), "the game's own");
    EXPECT_EQ(test::readFile(folder / "mswsock.dll"), servedContent("/fixes/ra2/mswsock.dll"));
    EXPECT_EQ(netshRuns(), programRule("Corvalink-IPX-Game", exe()));
}

TEST_F(ServiceFix, TheSystemsFoldersAndTheServicesOwnAreRefusedOnThisMachine) {
    if (!platform::serviceAppliesFixes()) GTEST_SKIP() << kFixesOnlyOnWindows;
    const ProtectedFolders real = serviceProtectedFolders();
    // A vendor's program in ProgramData, put there for the test.
    const fs::path vendor = toPath(real.programData) / toPath("Corvalink test " + dir.path().filename().string());
    test::writeFile(vendor / "updater.exe", "MZ");
    struct Case {
        std::string path, reason;
    };
    const std::array<Case, 3> kCases{{
        {real.windows + "\\System32\\cmd.exe", "it is the Windows folder or inside it"},
        {fromPath(vendor / "updater.exe"), "it is ProgramData or inside it"},
        // Beside the running program: the netsh stand-in lives there.
        {fromPath(toPath(platform::executablePath()).parent_path() / "netsh.exe"),
         "it is Corvalink's own folder or inside it"},
    }};
    for (const auto& [path, reason] : kCases) {
        SCOPED_TRACE(path);
        // Only the firewall action: should the check ever fail, the netsh
        // stand-in records it and nothing is written into these folders.
        HttpRequest request;
        request.method = "POST";
        request.body = fixRequest("firewall", "", path, "");
        HttpReply reply = handleServiceFix([this] { return server.base(); }, real, request);
        EXPECT_EQ(reply.status, 403);
        EXPECT_EQ(Json::parse(reply.body)["error"], std::string(kFolderNotAccepted) + reason);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(vendor), fs::directory_iterator()), 1);
    std::error_code ec;
    fs::remove_all(vendor, ec);
    EXPECT_TRUE(server.requestedPaths().empty());
    EXPECT_TRUE(netshRuns().empty());
}

TEST_F(ServiceFix, WhereTheServiceAppliesNoFixesEveryFixIsRefusedAndNothingTouched) {
    if (platform::serviceAppliesFixes()) GTEST_SKIP() << "this OS's service applies fixes";
    const std::array<std::pair<const char*, const char*>, 10> kRequests{{
        {"ipx", ""}, {"ddraw", ""}, {"firewall", ""}, {"directplay", ""}, {"", "br"},
        {"", "sc"},  {"", "ra2"},   {"", "wc3"},      {"", "cs15"},       {"", ""},
    }};
    for (const auto& [action, gameId] : kRequests) {
        SCOPED_TRACE(std::string(action) + gameId);
        expectNoFixesOnThisOs(post(fixRequest(action, gameId, exe(), "")));
        expectNoFixesOnThisOs(post(fixRequest(action, gameId, "", server.base())));
    }
    EXPECT_EQ(folderContents(), kJustTheGame);
    EXPECT_TRUE(server.requestedPaths().empty());
    EXPECT_TRUE(netshRuns().empty());
    EXPECT_TRUE(dismRuns().empty());
}

TEST(ProgramSettings, EachSettingFromTheFileOrBuiltIn) {
    test::TempDir dir;
    const fs::path file = dir / "settings.json";
    const std::string builtInBase(kDownloadBaseUrl), builtInName(kPublisherName);
    const std::vector<std::string> builtInPin(kPublisherCertificatesSha256.begin(), kPublisherCertificatesSha256.end());
    using Pins = std::vector<std::string>;
    struct Case {
        std::optional<std::string> content;
        std::string base;
        Pins pin;
        std::string name;
    };
    const std::array<Case, 15> kCases{{
        {std::nullopt, builtInBase, builtInPin, builtInName},
        {R"({"dl_base_url":"https://mirror.example/corvalink/"})", "https://mirror.example/corvalink", builtInPin,
         builtInName},
        {R"({"DL_BASE_URL":"http://lan-cache:8080"})", "http://lan-cache:8080", builtInPin, builtInName},
        {R"({"dl_base_url":""})", builtInBase, builtInPin, builtInName},
        {R"({"dl_base_url":"/"})", builtInBase, builtInPin, builtInName},
        {R"({"publisher_sha256":"AB:CD","publisher_name":"Studio"})", builtInBase, {"AB:CD"}, "Studio"},
        {R"({"publisher_sha256":"abcd"})", builtInBase, {"abcd"}, ""},  // no name of the built-in publisher
        {R"({"dl_base_url":7,"publisher_sha256":"abcd"})", builtInBase, builtInPin, builtInName},
        {"not json", builtInBase, builtInPin, builtInName},
        // A certificate and its renewal.
        {R"({"publisher_sha256":["abcd","EF:01"],"publisher_name":"Studio"})", builtInBase, Pins{"abcd", "EF:01"},
         "Studio"},
        {R"({"publisher_sha256":["","abcd"]})", builtInBase, {"abcd"}, ""},
        {R"({"publisher_sha256":[]})", builtInBase, builtInPin, builtInName},
        {R"({"publisher_sha256":[""]})", builtInBase, builtInPin, builtInName},
        // Anything but text in the list makes the file invalid, like any
        // value of the wrong type.
        {R"({"dl_base_url":"http://lan-cache:8080","publisher_sha256":["abcd",7]})", builtInBase, builtInPin,
         builtInName},
        {R"({"dl_base_url":"http://lan-cache:8080","publisher_sha256":{"pin":"abcd"}})", builtInBase, builtInPin,
         builtInName},
    }};
    for (const auto& [content, base, pin, name] : kCases) {
        SCOPED_TRACE(content.value_or("(no file)"));
        fs::remove(file);
        if (content) test::writeFile(file, *content);
        ProgramSettings settings = readProgramSettings(fromPath(file));
        EXPECT_EQ(settings.downloadBase, base);
        EXPECT_EQ(settings.publisher.certificatesSha256, pin);
        EXPECT_EQ(settings.publisher.commonName, name);
    }
}

}  // namespace
}  // namespace corvalink

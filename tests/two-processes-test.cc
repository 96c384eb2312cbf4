// The desktop and the service as two real processes, with the engine doubles
// in the engine folder beside a sandboxed copy of the program.
#include <gtest/gtest.h>

#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio.hpp>

#include "common/json.h"
#include "platform/admin.h"
#include "platform/game-path.h"
#include "platform/process.h"
#include "download-server.h"
#include "platform/installer.h"
#include "program-fixture.h"
#include "signed-samples.h"
#include "tunnel/engine-files.h"
#include "tunnel/room-code.h"
#include "two-processes-fixture.h"

namespace corvalink {
namespace {

TEST_F(TwoProcesses, JoinThroughTheServiceThenQuitLeavesTheRoom) {
    auto service = startService();
    auto desktop = startProgram({});
    ASSERT_TRUE(test::eventually([] { return pageServed(kPreferredPage); }));

    Json state = get(kPreferredPage + "/local/state");
    EXPECT_EQ(state["service_mode"], true);
    EXPECT_EQ(state["admin_mode"], true);

    auto [status, joined] = post(kPreferredPage + "/local/quick-connect", R"({"code":"sea open","nick":"Ana"})");
    ASSERT_EQ(status, 200) << joined.dump();
    EXPECT_EQ(joined["tunnel"]["connecting"], true);
    EXPECT_EQ(joined["tunnel"]["admin_mode"], true);

    test::writeFile(engineDir / "cli-node.out", R"({"ipv4_addr":"10.126.126.2/24"})");
    test::writeFile(engineDir / "cli-peer.out",
                    R"([{"ipv4":"10.126.126.2/24","hostname":"ana","cost":"Local","lat_ms":"-"},)"
                    R"({"ipv4":"10.126.126.3/24","hostname":"bo","cost":"p2p","lat_ms":"23.5"}])");
    // The real 2.5 s poll: the first poll comes one period after the start.
    ASSERT_TRUE(test::eventually([&] { return get(kPreferredPage + "/local/heartbeat")["tunnel"]["connected"] == true; }));
    Json beat = get(kPreferredPage + "/local/heartbeat");
    EXPECT_EQ(beat["tunnel"]["virtual_ip"], "10.126.126.2");
    EXPECT_EQ(beat["tunnel"]["peers"][0]["hostname"], "bo");
    EXPECT_EQ(beat["tunnel"]["peers"][0]["ping_ms"], 24);

    quit(*desktop, kPreferredPage);
    EXPECT_EQ(get(kServiceBase + "/svc/status")["conn_type"], "idle");
    stopService(*service);
}

// Puts the recording stand-in for a system tool where the sandboxed program
// finds it first: its PATH (Linux) and its own folder (Windows). Returns the
// two places its log may be.
std::vector<std::filesystem::path> installToolForProgram(const std::string& name, const std::filesystem::path& binDir,
                                                         const std::filesystem::path& programDir) {
    std::vector<std::filesystem::path> logs;
    for (const auto& folder : {binDir, programDir}) {
        std::filesystem::copy_file(toPath(RECORDER_PATH), folder / toPath(platform::executableFileName(name)),
                                   std::filesystem::copy_options::overwrite_existing);
        logs.push_back(folder / (name + ".log"));
    }
    return logs;
}

// The working folder of every run the stand-in recorded.
std::vector<std::string> recordedFolders(const std::vector<std::filesystem::path>& logs) {
    std::vector<std::string> folders;
    for (const auto& log : logs) {
        if (!std::filesystem::exists(log)) continue;
        for (const auto& line : test::readLines(log))
            if (line.rfind("cwd=", 0) == 0) folders.push_back(line.substr(4));
    }
    return folders;
}

TEST_F(TwoProcesses, ToolkitActionRunsInTheServiceOnWindowsAndOtherwiseInTheDesktop) {
    // The game as the player picks it in the file dialog.
    const auto gameFolder = dir / "Games" / "Red Alert 2 \xE2\x80\x98Yuri's\xE2\x80\x99";
    std::filesystem::create_directories(gameFolder);
    const std::string game = fromPath(gameFolder / "ra2md.exe");
    test::writeFile(gameFolder / "ra2md.exe", "MZ");
    for (const char* dialog : {"zenity", "powershell"}) {
        for (const auto& log : installToolForProgram(dialog, dir / "bin", program.parent_path()))
            test::writeFile(log.parent_path() / (std::string(dialog) + ".out"), game + "\r\n");
    }
    auto netshLogs = installToolForProgram("netsh", dir / "bin", program.parent_path());
    const auto serviceFolder = dir / "service-cwd", desktopFolder = dir / "desktop-cwd";
    std::filesystem::create_directories(serviceFolder);
    std::filesystem::create_directories(desktopFolder);

    workingDir = serviceFolder;
    auto service = startService();
    workingDir = desktopFolder;
    auto desktop = startProgram({});
    ASSERT_TRUE(test::eventually([] { return pageServed(kPreferredPage); }));

    Json browsed = get(kPreferredPage + "/local/browse-toolkit");
    EXPECT_EQ(browsed["path"], game);
    EXPECT_EQ(get(kPreferredPage + "/local/state")["config"]["toolkit_exe"], game);

    auto [status, result] = post(kPreferredPage + "/local/toolkit", R"({"action":"firewall"})");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(result, Json::parse(R"({"ok":true,"game_id":"firewall","summary":"Windows Firewall allow rule added for ra2md.exe!",)"
                                  R"("details":["Added inbound Allow rule (Private & Public) for ra2md.exe"]})"));
    // The service runs it where it applies fixes; elsewhere it refuses and
    // the desktop runs it with the player's rights.
    const auto firstRun = platform::serviceAppliesFixes() ? serviceFolder : desktopFolder;
    EXPECT_EQ(recordedFolders(netshLogs), std::vector<std::string>(2, fromPath(firstRun)));

    stopService(*service);
    std::tie(status, result) = post(kPreferredPage + "/local/toolkit", R"({"action":"firewall"})");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(result["ok"], true);
    auto folders = recordedFolders(netshLogs);
    ASSERT_EQ(folders.size(), 4u);
    EXPECT_EQ(folders[2], fromPath(desktopFolder));
    EXPECT_EQ(folders[3], fromPath(desktopFolder));
    quit(*desktop, kPreferredPage);
}

TEST_F(TwoProcesses, DeepLinkJoinIsReportedOnce) {
    auto desktop = startProgram({"corvalink://join/dusk%20crew?p=s%20p"});
    ASSERT_TRUE(test::eventually([] { return pageServed(kPreferredPage); }));
    EXPECT_EQ(get(kPreferredPage + "/local/state")["pending_join"], Json::parse(R"({"code":"DUSK-CREW","password":"s p"})"));
    EXPECT_EQ(get(kPreferredPage + "/local/state")["pending_join"], nullptr);
    quit(*desktop, kPreferredPage);
}

TEST_F(TwoProcesses, WithoutTheServiceAnAdministratorRunsTheEngineItself) {
    if (!platform::isRunningAsAdmin()) GTEST_SKIP() << "needs administrator rights";
    auto desktop = startProgram({});
    ASSERT_TRUE(test::eventually([] { return pageServed(kPreferredPage); }));
    auto [status, joined] = post(kPreferredPage + "/local/quick-connect", R"({"code":"local"})");
    ASSERT_EQ(status, 200) << joined.dump();
    EXPECT_EQ(joined["tunnel"]["room_id"], "LOCAL");
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(engineDir / "easytier-core.log"); }));
    quit(*desktop, kPreferredPage);
}

TEST_F(TwoProcesses, WithoutTheServiceOrRightsJoiningIs403AndTheSettingsStay) {
    if (test::onWindows()) GTEST_SKIP() << "starting the program as another user needs a Linux host";
    if (!platform::isRunningAsAdmin()) GTEST_SKIP() << "needs root to start the program as nobody";
    // Everything the unprivileged program touches must be open to it.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::all);
    auto desktop = startProgram({}, {}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_TRUE(test::eventually([] { return pageServed(kPreferredPage); })) << desktop->capturedStderr();
    EXPECT_EQ(get(kPreferredPage + "/local/state")["admin_mode"], false);
    auto [status, reply] = post(kPreferredPage + "/local/quick-connect", R"({"code":"dusk","nick":"Ana","region":"eu"})");
    EXPECT_EQ(status, 403);
    EXPECT_EQ(reply["error"], "CorvalinkService is not running. Re-run Corvalink-Setup once to install the background service.");
    auto saved = Json::parse(test::readFile(dir / "config" / "Corvalink" / "config.json"));
    EXPECT_EQ(saved["last_room_code"], "DUSK");
    EXPECT_EQ(saved["nick"], "Ana");
    EXPECT_EQ(saved["last_region"], "eu");
    EXPECT_FALSE(std::filesystem::exists(engineDir / "easytier-core.log"));
    quit(*desktop, kPreferredPage);
}

TEST_F(TwoProcesses, ServiceConnectRejectsBadRequestsAndReportsAMissingCore) {
    auto service = startService();
    auto reply = send("GET", kServiceBase + "/svc/connect");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 405);
    EXPECT_EQ(send("post", kServiceBase + "/svc/connect")->status, 405);
    auto [emptyStatus, emptyReply] = post(kServiceBase + "/svc/connect", "");
    EXPECT_EQ(emptyStatus, 400);
    EXPECT_EQ(emptyReply["error"], "invalid json");

    std::filesystem::remove(engineDir / toPath(platform::executableFileName("easytier-core")));
    auto [status, missing] = post(kServiceBase + "/svc/connect", validJoin());
    EXPECT_EQ(status, 500);
    EXPECT_NE(missing["error"].get<std::string>().find("missing in"), std::string::npos);
    stopService(*service);
}

}  // namespace
}  // namespace corvalink

namespace corvalink {
namespace {

namespace asio = boost::asio;

// The engine double holds a listener on a port it writes to core-port; the
// port closes when the engine ends.
bool engineAlive(const std::filesystem::path& engineDir) {
    auto port = static_cast<unsigned short>(std::stoi(test::readFile(engineDir / "core-port")));
    asio::io_context ioc;
    asio::ip::tcp::socket probe(ioc);
    boost::system::error_code ec;
    probe.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    return !ec;
}

// A service that crashes or is killed takes its engine with it: the engine
// runs with administrator rights and would stay in the room, holding the
// control port and the adapter.
TEST_F(TwoProcesses, KillingTheServiceEndsItsEngine) {
    if (!platform::childrenEndWithOwner())
        GTEST_SKIP() << "here the service manager's control group ends the engine (KillMode in the unit)";
    auto service = startService();
    ASSERT_EQ(post(kServiceBase + "/svc/connect", validJoin()).first, 200);
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(engineDir / "core-port"); }));
    ASSERT_TRUE(engineAlive(engineDir));
    service->kill();
    service->wait();
    EXPECT_TRUE(test::eventually([&] { return !engineAlive(engineDir); })) << "the engine outlived the service";
}

// An engine an earlier run left behind is ended before the service serves.
TEST_F(TwoProcesses, TheServiceEndsAnEngineLeftFromAnEarlierRun) {
    platform::ProcessOptions leftover;
    leftover.program = fromPath(engineDir / toPath(coreExecutableName()));
    leftover.args = {"--network-name=cvk-old"};
    auto engine = platform::startProcess(leftover, nullptr);
    ASSERT_TRUE(engine);
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(engineDir / "core-port"); }));
    ASSERT_TRUE(engineAlive(engineDir));

    auto service = startService();
    EXPECT_TRUE(engine->waitFor(10s)) << "the leftover engine still runs";
    stopService(*service);
}

// The service installs an update from its own base, and the installer it
// starts is in none of its jobs: it survives the service, which it stops
// and starts again.
TEST_F(TwoProcesses, TheServicesInstallerOutlivesTheService) {
    if (!platform::installsUpdatesByInstaller()) GTEST_SKIP() << "updates come from the package manager here";
    if (!test::kHaveSignedSamples) GTEST_SKIP() << "needs openssl, osslsigncode and mingw-w64 at build time";
    test::DownloadServer downloads;
    downloads.serve("/version.json", R"({"version":"0.5.0"})");
    downloads.serve("/Corvalink-Setup.exe", test::readFile(test::signedSample("signed.exe")));
    const std::filesystem::path app = program.parent_path();
    test::writeFile(app / "settings.json", R"({"dl_base_url":")" + downloads.base() + R"(","publisher_sha256":")" +
                                               test::testFingerprint("publisher") + R"("})");
    const std::filesystem::path updates = app / "updates";
    std::filesystem::create_directories(updates);
    test::writeFile(updates / "every.sleep-ms", "3000");  // the installer is still running when the service dies

    auto service = startService();
    auto [status, reply] = post(kServiceBase + "/svc/update", "");
    ASSERT_EQ(status, 200) << reply;
    EXPECT_EQ(reply["updating"], true);
    // The recording stand-in marks "start" and, when it ends by itself, "end".
    auto marked = [&](const char* mark) {
        for (const auto& entry : std::filesystem::directory_iterator(updates))
            if (entry.path().extension() == ".marks" && test::readFile(entry.path()).find(mark) != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(test::eventually([&] { return marked("start"); })) << "no installer started";
    service->kill();
    service->wait();
    EXPECT_TRUE(test::eventually([&] { return marked("end"); })) << "the installer ended with the service";
}

}  // namespace
}  // namespace corvalink

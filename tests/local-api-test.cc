// The local control API's handlers, called in-process, with the engine
// doubles and, where a case needs one, a real service API on a free port.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>

#include "common/http-server.h"
#include "common/product.h"
#include "common/utf8-path.h"
#include "desktop-service-fixture.h"
#include "desktop/app.h"
#include "desktop/core-endpoints.h"
#include "desktop/local-api.h"
#include "desktop/room-endpoints.h"
#include "service/service-api.h"
#include "route-call.h"
#include "test-support.h"
#include "toolkit/system-helpers.h"
#include "tunnel/engine-files.h"
#include "tunnel/room-code.h"

namespace corvalink {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Collects the arguments that the engine double logged, one per line, stopping at the first "--"
// line. The tests poll until this is non-empty, which means the double has started.
std::vector<std::string> coreArgs(const fs::path& engineDir) {
    std::vector<std::string> args;
    for (const auto& line : test::readLines(engineDir / "easytier-core.log")) {
        if (line == "--") break;
        args.push_back(line);
    }
    return args;
}

// The value of "--option=value" in the engine's argument list.
std::string argAfter(const std::vector<std::string>& args, const std::string& flag) {
    // The first argument beginning with flag plus "=" wins: "--hostname=zed" with "--hostname"
    // gives "zed". A missing flag and an empty value both give "".
    for (const auto& arg : args)
        if (arg.starts_with(flag + "=")) return arg.substr(flag.size() + 1);
    return {};
}

// Json::parse throws on a body that is not JSON, which fails the test.
Json body(const HttpReply& reply) { return Json::parse(reply.body); }

// The tests set and read the members inherited from DesktopServiceFixture: dir, desktopEngine,
// serviceEngine, admin, servicePort and serviceManager.
class LocalApi : public DesktopServiceFixture {
protected:
    // Runs the real service API routes over the fixture's EasyTierManager. They get the product's
    // download base and the service's protected folders, so that desktop calls can go through a
    // real service.
    void startService() {
        DesktopServiceFixture::startService([](EasyTierManager& manager) {
            return serviceApiRoutes(manager, {.downloadBase = [] { return std::string(kDownloadBaseUrl); },
                                              .protectedFolders = serviceProtectedFolders()});
        });
    }

    std::shared_ptr<App> makeApp() { return DesktopServiceFixture::makeApp(1000ms); }

    // Builds a request with only the method and body set, and runs the handler in-process through
    // test::callLocalRoute. The method is POST unless one is given.
    static HttpReply call(HttpReply (*handler)(App&, const HttpRequest&), App& app, const std::string& requestBody,
                          const char* method = "POST") {
        HttpRequest r;
        r.method = method;
        r.body = requestBody;
        return test::callLocalRoute(handler, app, r);
    }

    // A missing or unparsable file is flagged, but the test goes on with a default SavedConfig, so
    // each later field check still reports on its own.
    SavedConfig savedFile() {
        auto cfg = parseSettingsFile(test::readFile(dir / "config.json"));
        EXPECT_TRUE(cfg) << "settings file missing or broken";
        return cfg.value_or(SavedConfig{});
    }

};

// Each case starts from the saved values nick "Ana", code "OLD" and region "eu". Keys match
// without regard to case and values are trimmed (" Bo " gives "Bo"). A blank nick clears the nick.
// A region that trims to blank clears the region, yet an empty one leaves it unchanged. "!!!"
// keeps the old code, and "dusk crew" becomes "DUSK-CREW".
TEST_F(LocalApi, ConfigChangesOnlyWhatWasGiven) {
    struct Case {
        const char* method;
        const char* requestBody;
        int status;
        std::string nick, code, region;
    };
    const std::array<Case, 9> kCases{{
        {"POST", R"({"last_room_code":"dusk crew"})", 200, "Ana", "DUSK-CREW", "eu"},
        {"POST", R"({"nick":"   "})", 200, "", "OLD", "eu"},
        {"POST", R"({"last_region":"   "})", 200, "Ana", "OLD", ""},
        {"POST", R"({"last_region":""})", 200, "Ana", "OLD", "eu"},
        {"POST", R"({"last_room_code":"!!!"})", 200, "Ana", "OLD", "eu"},
        {"POST", R"({"NICK":" Bo ","Last_Region":" us "})", 200, "Bo", "OLD", "us"},
        {"POST", "null", 200, "Ana", "OLD", "eu"},
        {"POST", "{}", 200, "Ana", "OLD", "eu"},
        {"POST", R"({"nick":"x","sound_on":false,"hub_url":"https://evil"})", 200, "x", "OLD", "eu"},
    }};
    for (const auto& c : kCases) {
        // Deleting the file and building a fresh App makes each case start from the same three
        // values, not from the previous case's result.
        fs::remove(dir / "config.json");
        auto app = makeApp();
        app->changeConfig([](SavedConfig& cfg) {
            cfg.Nick = "Ana";
            cfg.LastRoomCode = "OLD";
            cfg.LastRegion = "eu";
        });
        HttpReply reply = call(handleConfig, *app, c.requestBody, c.method);
        ASSERT_EQ(reply.status, c.status) << c.requestBody;
        // The file as written (read raw: loading would default an empty region).
        Json file = Json::parse(test::readFile(dir / "config.json"));
        EXPECT_EQ(file["nick"], c.nick) << c.requestBody;
        EXPECT_EQ(file["last_room_code"], c.code) << c.requestBody;
        EXPECT_EQ(file["last_region"], c.region) << c.requestBody;
        // sound_on and hub_url keep their defaults in every case, even when the body sends them.
        EXPECT_EQ(file["sound_on"], true);
        EXPECT_EQ(file["hub_url"], std::string(kHubBaseUrl));
        // The reply's config is exactly what was written to the file.
        EXPECT_EQ(body(reply)["config"], file);
        EXPECT_EQ(body(reply)["ok"], true);
    }
}

// Bad method gives 405, and unparsable text gets the fixed "invalid json" body. A non-string nick
// gives 400. None of these, nor makeApp itself, creates config.json.
TEST_F(LocalApi, ConfigRejectsBadRequestsAndSavesNothing) {
    auto app = makeApp();
    EXPECT_EQ(call(handleConfig, *app, "{}", "GET").status, 405);
    EXPECT_EQ(call(handleConfig, *app, "{", "POST").body, "{\"error\":\"invalid json\"}\n");
    EXPECT_EQ(call(handleConfig, *app, R"({"nick":5})", "POST").status, 400);
    EXPECT_FALSE(fs::exists(dir / "config.json"));
}

// savedNick is stored before the join. engineHost is the --hostname the engine must receive.
struct JoinCase {
    std::string requestBody;
    std::string savedNick;  // before the join
    int status;
    std::string expectedCode, expectedNick, expectedRegion, engineHost;
};

// The code is trimmed, uppercased and hyphenated ("  sea open " gives "SEA-OPEN"). An empty region
// becomes "sg", while " eu " is saved untrimmed. A blank nick keeps the saved one. The hostname is
// the nick lowercased without blanks ("Saved One" gives "savedone"), or "player" when there is no
// nick.
TEST_F(LocalApi, QuickConnectWithAdministratorRightsRunsTheEngineHere) {
    admin = true;
    const std::vector<JoinCase> kCases{
        {R"({"code":"  sea open ","nick":"","region":""})", "", 200, "SEA-OPEN", "", "sg", "player"},
        {R"({"code":"dusk","nick":"   "})", "Saved One", 200, "DUSK", "Saved One", "sg", "savedone"},
        {R"({"code":"dusk","nick":" Zed ","region":" eu "})", "Saved", 200, "DUSK", "Zed", " eu ", "zed"},
    };
    for (const auto& c : kCases) {
        // Without this, coreArgs could read the previous case's log.
        fs::remove(desktopEngine / "easytier-core.log");
        auto app = makeApp();
        app->changeConfig([&](SavedConfig& cfg) { cfg.Nick = c.savedNick; });
        HttpReply reply = call(handleQuickConnect, *app, c.requestBody);
        ASSERT_EQ(reply.status, c.status) << reply.body;
        Json j = body(reply);
        EXPECT_EQ(j["code"], c.expectedCode);
        EXPECT_EQ(j["tunnel"]["connecting"], true);
        EXPECT_EQ(j["tunnel"]["room_id"], c.expectedCode);
        SavedConfig file = savedFile();
        EXPECT_EQ(file.LastRoomCode, c.expectedCode);
        EXPECT_EQ(file.Nick, c.expectedNick);
        EXPECT_EQ(file.LastRegion, c.expectedRegion);
        // The engine starts asynchronously, so this waits for the double to log its arguments.
        ASSERT_TRUE(test::eventually([&] { return !coreArgs(desktopEngine).empty(); }));
        EXPECT_EQ(argAfter(coreArgs(desktopEngine), "--hostname"), c.engineHost);
        // The network name is "cvk-" and the code lowercased: DUSK gives cvk-dusk, SEA-OPEN gives
        // cvk-sea-open.
        EXPECT_EQ(argAfter(coreArgs(desktopEngine), "--network-name"), "cvk-" + std::string(c.expectedCode == "DUSK" ? "dusk" : "sea-open"));
        // Ends this case's join before the next App is built.
        app->leave();
    }
}

// With neither rights nor a service, the join is refused with 403. The normalised code, nick and
// region are still saved, and no engine log appears.
TEST_F(LocalApi, QuickConnectWithoutServiceOrRightsIs403ButSavesTheSettings) {
    auto app = makeApp();
    HttpReply reply = call(handleQuickConnect, *app, R"({"code":"dusk crew","nick":"Ana","region":"eu"})");
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(body(reply)["error"], kServiceMissingMessage);
    SavedConfig file = savedFile();
    EXPECT_EQ(file.LastRoomCode, "DUSK-CREW");
    EXPECT_EQ(file.Nick, "Ana");
    EXPECT_EQ(file.LastRegion, "eu");
    EXPECT_FALSE(fs::exists(desktopEngine / "easytier-core.log"));
}

TEST_F(LocalApi, QuickConnectRejectsBadRequests) {
    admin = true;
    auto app = makeApp();
    EXPECT_EQ(call(handleQuickConnect, *app, R"({"code":"a"})", "GET").status, 405);
    // A JSON array is answered like unparsable text, so the body must be an object.
    EXPECT_EQ(call(handleQuickConnect, *app, "[]").body, "{\"error\":\"invalid json\"}\n");
    // " !!! " leaves no usable code, so it gives 400 with the enter-room-code message. The file
    // check below shows that no rejected request saved anything.
    HttpReply empty = call(handleQuickConnect, *app, R"({"code":" !!! "})");
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(body(empty)["error"], kEnterRoomCodeMessage);
    EXPECT_FALSE(fs::exists(dir / "config.json"));
}

TEST_F(LocalApi, QuickConnectLocalEngineMissingIs500WithTheEngineMessage) {
    admin = true;
    // Rights are granted but the engine executable is gone, so the join fails with 500. The error
    // text contains "missing in".
    fs::remove(desktopEngine / toPath(coreExecutableName()));
    auto app = makeApp();
    HttpReply reply = call(handleQuickConnect, *app, R"({"code":"x"})");
    EXPECT_EQ(reply.status, 500);
    EXPECT_NE(body(reply)["error"].get<std::string>().find("missing in"), std::string::npos);
}

// admin_mode true in the reply comes from the service's status. The arguments land in the
// service's engine folder, while the desktop's folder gets no log.
TEST_F(LocalApi, WithTheServiceUpEverythingGoesThroughIt) {
    startService();
    admin = true;  // even with rights, the desktop never runs its own engine then
    auto app = makeApp();
    HttpReply reply = call(handleQuickConnect, *app, R"({"code":"sea open","password":" pw ","nick":"Ana"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    Json j = body(reply);
    EXPECT_EQ(j["tunnel"]["admin_mode"], true);
    EXPECT_EQ(j["tunnel"]["room_id"], "SEA-OPEN");
    ASSERT_TRUE(test::eventually([&] { return !coreArgs(serviceEngine).empty(); }));
    EXPECT_FALSE(fs::exists(desktopEngine / "easytier-core.log"));
    auto args = coreArgs(serviceEngine);
    // The password " pw " reaches the derivation trimmed, and the hostname "ana" comes from nick
    // "Ana".
    EXPECT_EQ(argAfter(args, "--network-secret"), deriveNetworkIdentity("SEA-OPEN", "pw").networkKey);
    EXPECT_EQ(argAfter(args, "--hostname"), "ana");

    // The heartbeat shows the service's status, then connected with peers.
    test::writeFile(serviceEngine / "cli-node.out", R"({"ipv4_addr":"10.126.126.2/24"})");
    test::writeFile(serviceEngine / "cli-peer.out",
                    R"([{"ipv4":"10.126.126.3/24","hostname":"bo","cost":"p2p","lat_ms":"12.4"}])");
    // Polls until the service has read the double's node and peer output and reports connected.
    ASSERT_TRUE(test::eventually([&] { return body(call(handleHeartbeat, *app, "", "GET"))["tunnel"]["connected"] == true; }));
    Json beat = body(call(handleHeartbeat, *app, "", "GET"));
    EXPECT_EQ(beat["tunnel"]["peers"][0]["hostname"], "bo");
    // The peer's lat_ms "12.4" comes back as the integer ping_ms 12.
    EXPECT_EQ(beat["tunnel"]["peers"][0]["ping_ms"], 12);

    Json state = body(call(handleState, *app, "", "GET"));
    EXPECT_EQ(state["service_mode"], true);
    EXPECT_EQ(state["admin_mode"], true);
    EXPECT_EQ(state["tunnel"]["connected"], true);

    // Disconnect goes to the service too.
    Json left = body(call(handleDisconnect, *app, "", "GET"));
    EXPECT_EQ(left["ok"], true);
    EXPECT_EQ(left["tunnel"]["conn_type"], "idle");
    EXPECT_EQ(left["tunnel"]["admin_mode"], true);
    // The service's own manager is idle, so the disconnect reached the service and did not just
    // reset the desktop's view.
    EXPECT_EQ(serviceManager->Status().ConnType, "idle");
}

TEST_F(LocalApi, ShutdownMakesTheServiceLeaveItsRoom) {
    startService();
    auto app = makeApp();
    ASSERT_EQ(call(handleQuickConnect, *app, R"({"code":"room"})").status, 200);
    // Connecting on the service side shows that the join went there before shutdown is called.
    EXPECT_TRUE(serviceManager->Status().Connecting);
    // Shutdown makes the service leave its room before the app reports quitting.
    app->shutdown();
    EXPECT_EQ(serviceManager->Status().ConnType, "idle");
    EXPECT_TRUE(app->quitting());
}

// The pending join is handed out once. The first state reply carries it and the next one shows
// null. Heartbeat does the same, and an empty password is left out ({"code":"NEXT"}). Without a
// service, the modes are false, the toolkit version is "", the config is the defaults, conn_type
// is "" and peers is null.
TEST_F(LocalApi, StateReportsDefaultsAndTheJoinOnce) {
    auto app = makeApp();
    app->storePendingJoin({"ABC", "pw"});
    Json first = body(call(handleState, *app, "", "GET"));
    EXPECT_EQ(first["pending_join"], Json::parse(R"({"code":"ABC","password":"pw"})"));
    EXPECT_EQ(first["version"], std::string(kVersion));
    EXPECT_EQ(first["service_mode"], false);
    EXPECT_EQ(first["admin_mode"], false);
    EXPECT_EQ(first["toolkit_version"], "");
    EXPECT_EQ(first["config"], savedConfigToJson(defaultSavedConfig()));
    EXPECT_EQ(first["tunnel"]["conn_type"], "");
    EXPECT_EQ(first["tunnel"]["peers"], nullptr);
    // Keys of a map reply come sorted.
    std::vector<std::string> keys;
    for (const auto& [k, v] : first.items()) keys.push_back(k);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(body(call(handleState, *app, "", "GET"))["pending_join"], nullptr);

    app->storePendingJoin({"NEXT", ""});
    Json beat = body(call(handleHeartbeat, *app, "", "GET"));
    EXPECT_EQ(beat["pending_join"], Json::parse(R"({"code":"NEXT"})"));
    EXPECT_EQ(body(call(handleHeartbeat, *app, "", "GET"))["pending_join"], nullptr);
}

// Without a service, disconnect still answers ok and sets the local tunnel status to idle.
TEST_F(LocalApi, DisconnectWithoutServiceResetsTheLocalStatus) {
    auto app = makeApp();
    Json left = body(call(handleDisconnect, *app, "", "GET"));
    EXPECT_EQ(left["ok"], true);
    EXPECT_EQ(left["tunnel"]["conn_type"], "idle");
}

// The fake service blocks /svc/status for up to 10 s while a heartbeat waits on it. Config and
// deeplink calls must each finish within 5 s in that time, so the app holds no lock across the
// service request.
TEST_F(LocalApi, NoLockIsHeldWhileTheServiceIsAsked) {
    // A service that holds every status request until the test lets go.
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    auto asked = std::make_shared<std::atomic<bool>>(false);
    HttpServer slow({}, [released, asked](const HttpRequest& r) {
        if (r.path == "/svc/status") {
            *asked = true;
            released.wait_for(10s);
        }
        HttpReply reply;
        reply.body = "{}";
        return reply;
    });
    // Port 0 lets the system pick a free port, and the bound port becomes the fixture's service
    // port.
    ASSERT_TRUE(slow.listen("127.0.0.1", 0, nullptr));
    slow.start();
    servicePort = slow.boundPort();
    auto app = makeApp();

    auto beat = std::async(std::launch::async, [&] { return call(handleHeartbeat, *app, "", "GET"); });
    // Waiting until the service has the request makes the following calls truly overlap the
    // blocked heartbeat.
    ASSERT_TRUE(test::eventually([&] { return asked->load(); }));
    // Settings, join and state changes go on while the heartbeat waits.
    auto config = std::async(std::launch::async, [&] { return call(handleConfig, *app, R"({"nick":"Ana"})"); });
    EXPECT_EQ(config.wait_for(5s), std::future_status::ready);
    auto join = std::async(std::launch::async, [&] { return call(handleDeeplink, *app, R"({"code":"x"})"); });
    EXPECT_EQ(join.wait_for(5s), std::future_status::ready);
    // Only now is the heartbeat let go; the 10 s cap in the service keeps the test from hanging if
    // this is never reached.
    release->set_value();
    EXPECT_EQ(beat.get().status, 200);
    EXPECT_EQ(config.get().status, 200);
}

// A real server and a zenity double that sleeps 3 s are used. While the browse dialog is open,
// three heartbeats must each answer within 2 s.
TEST_F(LocalApi, AnOpenFileDialogDoesNotDelayHeartbeats) {
    if (test::onWindows()) GTEST_SKIP() << "the Windows dialog is PowerShell's, which a test cannot stand in for";
    auto tools = test::installToolDouble("zenity", dir);
    test::writeFile(tools / "zenity.sleep-ms", "3000");  // the user takes their time
    auto app = makeApp();
    // Any path outside the local API routes gets notFoundReply.
    HttpServer server(localApiRoutes(app), [](const HttpRequest&) { return notFoundReply(); });
    ASSERT_TRUE(server.listen("127.0.0.1", 0, nullptr));
    server.start();
    std::string base = "http://" + server.boundAddress();
    auto dialog = std::async(std::launch::async, [&] { return test::httpGet(base + "/local/browse-toolkit", 10s); });
    // zenity.log appears once the double has been launched, so the dialog is open before
    // heartbeats are timed.
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(tools / "zenity.log"); }));
    for (int i = 0; i < 3; ++i) {
        auto started = std::chrono::steady_clock::now();
        auto beat = test::httpGet(base + "/local/heartbeat", 10s);
        ASSERT_TRUE(beat);
        EXPECT_EQ(beat->status, 200);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "a heartbeat waited for the dialog";
    }
    // After three heartbeats the browse request is still pending. Then it is awaited and must
    // succeed.
    EXPECT_EQ(dialog.wait_for(0s), std::future_status::timeout);  // the dialog is still open
    EXPECT_TRUE(dialog.get());
    server.stop();
}

// Accepted are https URLs of the exact website host on the default port, and the scheme may be in
// any case. Rejected are http, a longer host that starts with it, the host used as user info, the
// host only in the path, an explicit port, other schemes, an empty string and a backslash before
// "@".
TEST(IsWebsiteUrl, AcceptsOnlyHttpsPagesOfTheWebsiteHost) {
    const std::string site(kWebsiteBaseUrl);
    const std::string host(kWebsiteHost);
    const std::vector<std::pair<std::string, bool>> kCases{
        {site, true},
        {site + "/", true},
        {site + "/help?x=1#top", true},
        {"HTTPS://" + host + "/Guide", true},
        {"http://" + host + "/", false},
        {"https://" + host + ".attacker.example/", false},
        {"https://" + host + "@attacker.example/", false},
        {"https://attacker.example/" + host, false},
        {"https://" + host + ":8443/", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"", false},
        {"https://" + host + "\\@evil.example", false},
    };
    for (const auto& [url, ok] : kCases) EXPECT_EQ(isWebsiteUrl(url), ok) << url;
}

}  // namespace
}  // namespace corvalink

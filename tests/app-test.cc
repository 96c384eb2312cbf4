#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "common/http-server.h"
#include "common/json.h"
#include "common/json-reply.h"
#include "common/utf8-path.h"
#include "desktop/app.h"
#include "desktop/core-endpoints.h"
#include "tunnel/engine-files.h"
#include "platform/program.h"
#include "route-call.h"
#include "test-support.h"
#include "tunnel/engine-files.h"

namespace corvalink {
namespace {

class AppTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::shared_ptr<App> app =
        std::make_shared<App>(AppSetup{.cfgPath = fromPath(dir / "config.json"), .servicePort = test::closedLoopbackPort()});

    HttpReply post(HttpReply (*handler)(App&, const HttpRequest&), const std::string& body, const char* method = "POST") {
        HttpRequest request;
        request.method = method;
        request.body = body;
        return test::callLocalRoute(handler, *app, request);
    }
};

TEST_F(AppTest, PendingJoinIsHandedOutOnceAndANewerOneReplacesAnOlder) {
    EXPECT_EQ(app->touchAndTakePendingJoin(), std::nullopt);
    app->storePendingJoin({"OLD", "a"});
    app->storePendingJoin({"NEW", ""});
    EXPECT_EQ(app->touchAndTakePendingJoin(), (DeepLinkJoin{"NEW", ""}));
    EXPECT_EQ(app->touchAndTakePendingJoin(), std::nullopt);
}

TEST_F(AppTest, ConcurrentPollsNeverBothReceiveTheSameJoin) {
    for (int round = 0; round < 50; ++round) {
        app->storePendingJoin({"R" + std::to_string(round), ""});
        std::atomic<int> received{0};
        std::vector<std::thread> polls;
        for (int i = 0; i < 4; ++i)
            polls.emplace_back([&] {
                if (app->touchAndTakePendingJoin()) ++received;
            });
        for (auto& p : polls) p.join();
        EXPECT_EQ(received, 1);
    }
}

TEST_F(AppTest, DeeplinkEndpointStoresTheCleanedJoin) {
    HttpReply reply = post(handleDeeplink, R"({"code":"  my room ","password":"  Pass  "})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"ok\":true}\n");
    EXPECT_EQ(app->touchAndTakePendingJoin(), (DeepLinkJoin{"MY-ROOM", "  Pass  "}));  // password kept as sent

    post(handleDeeplink, R"({"code":"first"})");
    post(handleDeeplink, R"({"Code":"second"})");
    EXPECT_EQ(app->touchAndTakePendingJoin(), (DeepLinkJoin{"SECOND", ""}));
}

TEST_F(AppTest, DeeplinkEndpointRejectsBadRequests) {
    struct Case {
        const char* method;
        const char* body;
        int status;
        const char* reply;
    };
    static const std::array<Case, 8> kCases{{
        {"GET", R"({"code":"abc"})", 405, "{\"error\":\"POST required\"}\n"},
        {"post", R"({"code":"abc"})", 405, "{\"error\":\"POST required\"}\n"},
        {"POST", "", 400, "{\"error\":\"invalid code\"}\n"},
        {"POST", "{}", 400, "{\"error\":\"invalid code\"}\n"},
        {"POST", "null", 400, "{\"error\":\"invalid code\"}\n"},
        {"POST", R"({"code":"!!! ???"})", 400, "{\"error\":\"invalid code\"}\n"},
        {"POST", R"({"code":42})", 400, "{\"error\":\"invalid code\"}\n"},
        {"POST", "not json", 400, "{\"error\":\"invalid code\"}\n"},
    }};
    for (const auto& c : kCases) {
        HttpReply reply = post(handleDeeplink, c.body, c.method);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.body;
        EXPECT_EQ(reply.body, c.reply) << c.method << " " << c.body;
    }
    EXPECT_EQ(app->touchAndTakePendingJoin(), std::nullopt);
}

TEST_F(AppTest, QuitRepliesFirstAndShutsDownShortlyAfter) {
    HttpReply reply = post(handleQuit, "", "GET");
    EXPECT_EQ(reply.body, "{\"ok\":true}\n");
    EXPECT_FALSE(app->quitting());  // the reply leaves before the shutdown
    EXPECT_TRUE(test::eventually([&] { return app->quitting(); }));
}

TEST_F(AppTest, ConcurrentShutdownsAllReturnAfterOneRun) {
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) callers.emplace_back([&] { app->shutdown(); });
    for (auto& c : callers) c.join();
    EXPECT_TRUE(app->quitting());
    app->waitForQuit();  // returns at once once closed
}

// The page's load asks the service one question, whose answer gives both
// the service's presence and the tunnel.
TEST(AppBackend, StateAsksTheServiceOnce) {
    test::TempDir dir;
    std::atomic<int> asked{0};
    HttpServer service({}, [&](const HttpRequest& request) {
        ++asked;
        TunnelStatus status;
        status.RoomID = "DUSK";
        return request.path == "/svc/status" ? writeJSON(200, tunnelStatusToJson(status)) : notFoundReply();
    });
    ASSERT_TRUE(service.listen("127.0.0.1", 0, nullptr));
    service.start();
    auto app = std::make_shared<App>(AppSetup{.cfgPath = fromPath(dir / "config.json"), .servicePort = service.boundPort()});

    Json state = Json::parse(test::callLocalRoute(handleState, *app, HttpRequest{}).body);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(state["service_mode"], true);
    EXPECT_EQ(state["admin_mode"], true);
    EXPECT_EQ(state["tunnel"]["room_id"], "DUSK");
}

// Heartbeats within the window share the service's answer; a leave or a join
// through this desktop is seen by the very next one.
TEST(AppBackend, StatusRequestsShareTheServicesAnswerUntilThisDesktopChangesSomething) {
    test::TempDir dir;
    std::atomic<int> statusAsked{0};
    HttpServer service({}, [&](const HttpRequest& request) {
        TunnelStatus status;
        if (request.path == "/svc/status") status.RoomID = "ask-" + std::to_string(++statusAsked);
        else if (request.path == "/svc/connect") status.RoomID = "joined";
        else if (request.path != "/svc/health" && request.path != "/svc/disconnect") return notFoundReply();
        return writeJSON(200, tunnelStatusToJson(status));
    });
    ASSERT_TRUE(service.listen("127.0.0.1", 0, nullptr));
    service.start();
    auto app = std::make_shared<App>(AppSetup{.cfgPath = fromPath(dir / "config.json"),
                                              .servicePort = service.boundPort(),
                                              .statusShareWindow = std::chrono::hours(1)});

    for (int i = 0; i < 5; ++i) EXPECT_EQ(app->tunnelStatus().RoomID, "ask-1");
    EXPECT_EQ(app->backendView().tunnel.RoomID, "ask-1");
    app->leave();
    EXPECT_EQ(app->tunnelStatus().RoomID, "ask-2");
    App::JoinRequest join{"DUSK", "Ana", deriveNetworkIdentity("DUSK", ""), {}};
    ASSERT_EQ(app->join(join).failureStatus, 0);
    EXPECT_EQ(app->tunnelStatus().RoomID, "ask-3");
    EXPECT_EQ(statusAsked, 3);
}

// The games the service's LAN helper found reach the page through the
// desktop: on the page's load and on every heartbeat.
TEST(AppBackend, TheServicesGamesReachThePage) {
    test::TempDir dir;
    TunnelStatus status;
    status.Connected = true;
    status.Peers = {{"ana", "10.126.126.3", "p2p", 20}};
    status.Games = {{"ana", "10.126.126.3:27016", "<b>Dust</b>", "de_dust2", "Counter-Strike: Source", 3, 16, true}};
    HttpServer service({}, [&](const HttpRequest& request) {
        return request.path == "/svc/status" ? writeJSON(200, tunnelStatusToJson(status)) : notFoundReply();
    });
    ASSERT_TRUE(service.listen("127.0.0.1", 0, nullptr));
    service.start();
    auto app = std::make_shared<App>(AppSetup{.cfgPath = fromPath(dir / "config.json"), .servicePort = service.boundPort()});

    const Json expected = Json::parse(encodeJson(tunnelStatusToJson(status)))["games"];
    ASSERT_TRUE(expected.is_array());
    for (auto handler : {handleState, handleHeartbeat}) {
        Json reply = Json::parse(test::callLocalRoute(handler, *app, HttpRequest{}).body);
        EXPECT_EQ(reply["tunnel"]["games"], expected);
    }
}

TEST(ResolveBinDir, PrefersBinThenTheExecutableFolderThenRelativeBin) {
    test::TempDir dir;
    const std::string exe = fromPath(dir / "corvalink");
    const std::string core = coreExecutableName();

    EXPECT_EQ(resolveBinDir(exe), "bin");
    EXPECT_EQ(resolveBinDir(""), "bin");

    test::writeFile(dir / core, "x");
    EXPECT_EQ(resolveBinDir(exe), dir.str());

    test::writeFile(dir / "bin" / core, "x");
    EXPECT_EQ(resolveBinDir(exe), fromPath(dir / "bin"));
}

TEST(ConfigFilePath, LivesInCorvalinkUnderTheConfigFolderWhichItCreates) {
    if (test::onWindows()) GTEST_SKIP() << "the roaming AppData folder is not redirected by a variable";
    test::TempDir dir;
    test::setEnvironmentVariable("XDG_CONFIG_HOME", dir.str() + "/nested/config");
    std::string path = configFilePath();
    test::setEnvironmentVariable("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(path, dir.str() + "/nested/config/Corvalink/config.json");
    auto folder = toPath(path).parent_path();
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(folder).permissions() & perms::all,
              perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec);
}

}  // namespace
}  // namespace corvalink

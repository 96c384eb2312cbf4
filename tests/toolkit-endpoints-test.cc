// /local/toolkit and /local/browse-toolkit in-process: the action goes to a
// real service API when one answers and runs in the desktop otherwise, each
// from its own download server.
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <tuple>

#include "common/http-server.h"
#include "common/json.h"
#include "desktop/app.h"
#include "desktop/toolkit-endpoints.h"
#include "common/json-reply.h"
#include "service/service-address.h"
#include "service/service-api.h"
#include "route-call.h"
#include "test-system.h"
#include "toolkit-fixture.h"

namespace corvalink {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ToolkitEndpoints : public test::ToolkitFixture {
protected:
    ToolkitEndpoints() {
        for (const auto& path : test::kAllFixFiles) serviceDownloads.serve(path, "service's " + path);
    }
    ~ToolkitEndpoints() override {
        if (service) service->stop();
    }

    // A real service API fetching from serviceDownloads, and the game it is
    // asked about installed, so the service takes the action.
    void startService() {
        test::writeFile(folder / "ra2md.exe", "MZ");
        startServiceWith(
            serviceApiRoutes(manager, {.downloadBase = [this] { return serviceDownloads.base() + "/"; },
                                       .protectedFolders = serviceProtectedFolders()}));
    }
    void startServiceWith(std::vector<HttpRoute> routes) {
        service = std::make_unique<HttpServer>(std::move(routes), [](const HttpRequest&) { return notFoundReply(); });
        ASSERT_TRUE(service->listen("127.0.0.1", 0, nullptr));
        service->start();
    }

    std::shared_ptr<App> makeApp(const std::string& dlBase, const std::string& exePath) {
        AppSetup setup;
        setup.cfgPath = fromPath(dir / "config.json");
        setup.binDir = fromPath(dir / "engine");
        setup.servicePort = service ? service->boundPort() : test::closedLoopbackPort();
        setup.serviceFixTimeout = 1500ms;
        auto app = std::make_shared<App>(std::move(setup));
        app->changeConfig([&](SavedConfig& cfg) {
            cfg.DLBaseURL = dlBase;
            cfg.ToolkitExe = exePath;
        });
        return app;
    }

    static HttpReply post(App& app, const std::string& body, const char* method = "POST") {
        HttpRequest request;
        request.method = method;
        request.body = body;
        return test::callLocalRoute(handleToolkit, app, request);
    }

    static FixResult resultOf(const HttpReply& reply) {
        EXPECT_EQ(reply.status, 200) << reply.body;
        auto result = fixResultFromJson(reply.body);
        EXPECT_TRUE(result) << reply.body;
        return result.value_or(FixResult{});
    }

    test::DownloadServer serviceDownloads;
    EasyTierManager manager{fromPath(dir / "engine"), "127.0.0.1:15888", false, nullptr, [] { return false; },
                            EngineTiming{50ms, 3000ms}};
    std::unique_ptr<HttpServer> service;
};

TEST_F(ToolkitEndpoints, WithTheServiceUpTheActionRunsThereFromItsOwnBase) {
    startService();
    auto app = makeApp(serviceDownloads.base(), exe());
    FixResult result = resultOf(post(*app, R"({"action":"ddraw"})"));
    EXPECT_TRUE(result.OK) << result.Summary;
    EXPECT_EQ(test::readFile(folder / "ddraw.dll"), "service's /fixes/cnc-ddraw/ddraw.dll");
    EXPECT_TRUE(server.requestedPaths().empty());
}

TEST_F(ToolkitEndpoints, WithoutTheServiceTheDesktopRunsItFromItsOwnBase) {
    auto app = makeApp(server.base(), exe());
    FixResult result = resultOf(post(*app, R"({"action":"ipx"})"));
    EXPECT_TRUE(result.OK) << result.Summary;
    EXPECT_EQ(result.Details.size(), 4u);
    EXPECT_EQ(test::readFile(folder / "wsock32.dll"), servedContent("/fixes/ra2/wsock32.dll"));
    EXPECT_EQ(netshRuns(), programRule("Corvalink-IPX-Game", exe()));
}

TEST_F(ToolkitEndpoints, AServiceThatRefusesTheDesktopsBaseLeavesTheRunToTheDesktop) {
    startService();
    auto app = makeApp(server.base(), exe());  // not the service's base: 403 there
    FixResult result = resultOf(post(*app, R"({"action":"ddraw"})"));
    EXPECT_TRUE(result.OK) << result.Summary;
    EXPECT_EQ(test::readFile(folder / "ddraw.dll"), servedContent("/fixes/cnc-ddraw/ddraw.dll"));
    EXPECT_TRUE(serviceDownloads.requestedPaths().empty());
}

TEST_F(ToolkitEndpoints, AFailureInTheServiceIsShownAsItCameWithNoSecondRun) {
    startService();
    serviceDownloads.forget("/fixes/cnc-ddraw/ddraw.ini");
    auto app = makeApp(serviceDownloads.base(), exe());
    FixResult result = resultOf(post(*app, R"({"action":"ddraw"})"));
    EXPECT_FALSE(result.OK);
    EXPECT_EQ(result.Summary, "Could not download ddraw.ini: HTTP 404 from " + serviceDownloads.base() +
                                  "/fixes/cnc-ddraw/ddraw.ini");
    EXPECT_EQ(serviceDownloads.requestedPaths().size(), 2u);
    EXPECT_TRUE(server.requestedPaths().empty());
}

TEST_F(ToolkitEndpoints, AServiceThatTookTheActionButDidNotAnswerInTimeIsNotRacedLocally) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> fixRequests{0};
    startServiceWith({{"/svc/fix", [&, released](const HttpRequest&) {
                           ++fixRequests;
                           released.wait();  // still working on the game folder
                           return HttpReply{};
                       }}});
    auto app = makeApp(server.base(), exe());
    FixResult result = resultOf(post(*app, R"({"action":"ddraw"})"));
    release.set_value();
    EXPECT_EQ(fixRequests, 1);
    EXPECT_EQ(result, (FixResult{false, "ddraw", std::string(kServiceStillWorkingSummary),
                                 {std::string(kServiceStillWorkingDetail)}}));
    EXPECT_TRUE(server.requestedPaths().empty());
    EXPECT_TRUE(folderContents().empty());
}

// A folder the service refuses (a network path, a link, a system folder)
// must not get the same files from the desktop instead: the player sees the
// reason. Refusals of another kind leave the run to the desktop as before.
TEST_F(ToolkitEndpoints, AFolderTheServiceRefusesIsShownNotWrittenByTheDesktop) {
    const std::string reason = std::string(kFolderNotAcceptedPrefix) + "it is below the Windows folder";
    const std::array<std::tuple<const char*, std::string, bool>, 3> kRefusals{{
        {"the game folder", reason, false},
        {"a download base", "download source not accepted: the service fetches fixes only from https://x", true},
        {"this system", "the service applies game fixes only on Windows", true},
    }};
    for (const auto& [name, text, runsHere] : kRefusals) {
        SCOPED_TRACE(name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        startServiceWith({{"/svc/fix", [text](const HttpRequest&) { return errorReply(403, text); }}});
        auto app = makeApp(server.base(), exe());
        FixResult result = resultOf(post(*app, R"({"action":"ddraw"})"));
        if (runsHere) {
            EXPECT_TRUE(result.OK) << result.Summary;
            EXPECT_EQ(test::readFile(folder / "ddraw.ini"), servedContent("/fixes/cnc-ddraw/ddraw.ini"));
        } else {
            EXPECT_EQ(result, (FixResult{false, "ddraw", std::string(kServiceRefusedFolderSummary), {text}}));
            EXPECT_TRUE(folderContents().empty());
            EXPECT_TRUE(server.requestedPaths().empty());
        }
        service->stop();
        service.reset();
    }
}

TEST_F(ToolkitEndpoints, AnAnswerThatIsNoResultCountsAsNoAnswer) {
    const std::array<std::pair<int, const char*>, 4> kAnswers{{
        {200, "<html>hello</html>"},
        {200, R"({"ok":"yes"})"},
        {500, R"({"ok":true,"game_id":"ddraw","summary":"from a broken service","details":null})"},
        {405, R"({"error":"POST required"})"},
    }};
    for (const auto& [status, body] : kAnswers) {
        SCOPED_TRACE(body);
        fs::remove_all(folder);
        fs::create_directories(folder);
        startServiceWith({{"/svc/fix", [status, body](const HttpRequest&) {
                               HttpReply reply;
                               reply.status = status;
                               reply.body = body;
                               return reply;
                           }}});
        auto app = makeApp(server.base(), exe());
        FixResult result = resultOf(post(*app, R"({"action":"ddraw"})"));
        EXPECT_TRUE(result.OK) << result.Summary;
        EXPECT_EQ(test::readFile(folder / "ddraw.ini"), servedContent("/fixes/cnc-ddraw/ddraw.ini"));
        service->stop();
        service.reset();
    }
}

TEST_F(ToolkitEndpoints, NoExecutableChosenStillGetsTheActionsOwnAnswer) {
    for (bool serviceUp : {false, true}) {
        SCOPED_TRACE(serviceUp ? "service up" : "service down");
        if (serviceUp) startService();
        auto app = makeApp(serviceUp ? serviceDownloads.base() : server.base(), "");
        EXPECT_EQ(resultOf(post(*app, R"({"action":"ipx"})")),
                  (FixResult{false, "ipx", "Select a game .exe first (e.g., ra2.exe or ra2md.exe).", {}}));
    }
}

TEST_F(ToolkitEndpoints, BadRequestsRunNothing) {
    auto app = makeApp(server.base(), exe());
    const std::array<std::tuple<const char*, const char*, int, const char*>, 6> kCases{{
        {"GET", R"({"action":"ipx"})", 405, "POST required"},
        {"post", R"({"action":"ipx"})", 405, "POST required"},
        {"POST", "", 400, "invalid json"},
        {"POST", R"({"action":5})", 400, "invalid json"},
        {"POST", R"(["ipx"])", 400, "invalid json"},
        {"POST", R"({"action":"ipx"} {"action":"ddraw"})", 400, "invalid json"},
    }};
    for (const auto& [method, body, status, error] : kCases) {
        SCOPED_TRACE(std::string(method) + " " + body);
        HttpReply reply = post(*app, body, method);
        EXPECT_EQ(reply.status, status);
        EXPECT_EQ(Json::parse(reply.body)["error"], error);
    }
    EXPECT_TRUE(server.requestedPaths().empty());
    EXPECT_TRUE(netshRuns().empty());
}

TEST_F(ToolkitEndpoints, BrowseSavesAChosenPathAndKeepsItOnCancel) {
    if (test::onWindows()) GTEST_SKIP() << "the Windows dialog is PowerShell's, which a test cannot stand in for";
    auto zenity = test::installToolDouble("zenity", dir);
    auto app = makeApp(server.base(), "/old/choice.exe");
    HttpRequest any;
    any.method = "GET";

    const std::string chosen = exe("Game.Setup.exe");
    test::writeFile(zenity / "zenity.out", chosen + "\n");
    HttpReply picked = handleBrowseToolkit(*app, any);
    EXPECT_EQ(picked.status, 200);
    EXPECT_EQ(picked.body, encodeJson(sortedObject({{"ok", true}, {"path", chosen}, {"version", ""}})) + "\n");
    EXPECT_EQ(app->configCopy().ToolkitExe, chosen);
    auto saved = parseSettingsFile(test::readFile(dir / "config.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->ToolkitExe, chosen);

    test::writeFile(zenity / "zenity.exit", "1");  // cancelled
    HttpReply cancelled = handleBrowseToolkit(*app, any);
    EXPECT_EQ(cancelled.body, R"({"ok":true,"path":"","version":""})" "\n");
    EXPECT_EQ(app->configCopy().ToolkitExe, chosen);

    test::writeFile(zenity / "zenity.exit", "2");  // the dialog itself failed
    HttpReply failed = handleBrowseToolkit(*app, any);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(Json::parse(failed.body)["error"], "zenity failed with exit code 2");
    EXPECT_EQ(app->configCopy().ToolkitExe, chosen);
}

}  // namespace
}  // namespace corvalink

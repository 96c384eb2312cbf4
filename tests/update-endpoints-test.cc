// The self-update endpoints in-process against a scripted download server,
// with installers signed at build time by a test publisher.
#include <gtest/gtest.h>

#include <array>
#include <future>

#include "common/json.h"
#include "common/utf8-path.h"
#include "desktop/app.h"
#include "desktop/update-endpoints.h"
#include "download-server.h"
#include "platform/program.h"
#include "route-call.h"
#include "signed-samples.h"

namespace corvalink {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Whether this build is the Windows one, where an installer can start.
bool windowsTarget() { return platform::executableFileName("x") != "x"; }

class UpdateEndpoints : public ::testing::Test {
protected:
    UpdateEndpoints() { fs::create_directories(installerFolder); }

    std::shared_ptr<App> makeApp(const std::string& dlBase) {
        AppSetup setup;
        setup.cfgPath = fromPath(dir / "config.json");
        setup.servicePort = test::closedLoopbackPort();
        setup.update.checkTimeout = 1500ms;
        setup.update.applyTimeout = 1500ms;
        setup.update.quitDelay = 10ms;
        setup.update.installerFolder = fromPath(installerFolder);
        if (test::kHaveSignedSamples) setup.update.publisher = [] { return test::testPublisher(); };
        auto app = std::make_shared<App>(std::move(setup));
        app->changeConfig([&](SavedConfig& cfg) { cfg.DLBaseURL = dlBase; });
        return app;
    }

    static HttpReply call(HttpReply (*handler)(App&, const HttpRequest&), App& app, const char* method = "POST") {
        HttpRequest request;
        request.method = method;
        return test::callLocalRoute(handler, app, request);
    }

    fs::path installer() const { return installerFolder / "Corvalink-Setup-Update.exe"; }

    test::TempDir dir;
    fs::path installerFolder = dir / "temp folder \xC3\xA4";
    test::DownloadServer server;
};

TEST_F(UpdateEndpoints, CheckReportsAnyOtherVersionAndHidesEveryFailure) {
    const std::string noUpdate = R"({"current":"0.4.0","update_available":false})";
    struct Case {
        const char* name;
        std::optional<std::string> record;  // none: 404 with an HTML page
        std::string reply;
    };
    const std::array<Case, 6> kCases{{
        {"the same version", R"({"version":"0.4.0","download_url":"","notes":""})",
         R"({"current":"0.4.0","download_url":"","latest":"0.4.0","notes":"","update_available":false})"},
        {"an older version is another release", R"({"version":"0.3.9","download_url":"https://x/S.exe","notes":"<b>n</b>"})",
         R"({"current":"0.4.0","download_url":"https://x/S.exe","latest":"0.3.9","notes":"\u003cb\u003en\u003c/b\u003e","update_available":true})"},
        {"no version", R"({"notes":"soon","extra":[1]})",
         R"({"current":"0.4.0","download_url":"","latest":"","notes":"soon","update_available":false})"},
        {"a 404 page", std::nullopt, noUpdate},
        {"not a record", R"({"version":5})", noUpdate},
        {"not JSON", "version=0.5.0", noUpdate},
    }};
    for (const auto& [name, record, reply] : kCases) {
        SCOPED_TRACE(name);
        if (record) server.serve("/version.json", *record);
        else server.forget("/version.json");
        auto app = makeApp(server.base() + "///");
        HttpReply answer = call(handleUpdateCheck, *app, "GET");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, reply + "\n");
    }
    for (const auto& path : server.requestedPaths()) EXPECT_EQ(path, "/version.json");

    server.stall("/slow/version.json");
    for (const std::string& base : {server.base() + "/slow", "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort())}) {
        SCOPED_TRACE(base);
        auto app = makeApp(base);
        EXPECT_EQ(call(handleUpdateCheck, *app).body, noUpdate + "\n");
    }
}

TEST_F(UpdateEndpoints, ApplyAnswersEveryFailureAndKeepsRunning) {
    const std::string installerBytes(200 * 1024, 'I');
    struct Case {
        const char* name;
        std::string base;
        std::function<void()> script;  // what the server answers
        int status;
        std::string error;  // expected error text, or its start when it ends in "…"
        bool partialFileLeft;
    };
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort());
    const std::vector<Case> kCases{
        {"server unreachable", unreachable, [] {}, 502, "Could not reach update server: …", false},
        {"installer missing", server.base(), [&] { server.serve("/version.json", R"({"version":"0.5.0"})"); }, 502,
         "Failed to download update installer", false},
        {"installer body cut off", server.base(),
         [&] {
             server.serve("/version.json", R"({"version":"0.5.0"})");
             server.cutOff("/Corvalink-Setup.exe", installerBytes);
         },
         500, "…", true},
        {"installer stalls halfway", server.base(),
         [&] {
             server.serve("/version.json", R"({"version":"0.5.0"})");
             server.stallHalfway("/Corvalink-Setup.exe", installerBytes);
         },
         500, "…", true},
        {"installer never answers", server.base(),
         [&] {
             server.serve("/version.json", R"({"version":"0.5.0"})");
             server.stall("/Corvalink-Setup.exe");
         },
         502, "Failed to download update installer", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove(installer());
        c.script();
        auto app = makeApp(c.base);
        HttpReply reply = call(handleApplyUpdate, *app);
        EXPECT_EQ(reply.status, c.status);
        std::string error = Json::parse(reply.body).value("error", "");
        if (c.error.ends_with("…")) {
            std::string start = c.error.substr(0, c.error.size() - std::string("…").size());
            EXPECT_TRUE(error.starts_with(start)) << error;
            EXPECT_GT(error.size(), start.size()) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(fs::exists(installer()), c.partialFileLeft);
        if (c.partialFileLeft) {
            EXPECT_LT(fs::file_size(installer()), installerBytes.size());
        }
        EXPECT_FALSE(app->quitting());
    }
}

TEST_F(UpdateEndpoints, ApplyStopsWhenUpToDateAndNeedsPost) {
    server.serve("/version.json", R"({"version":"0.4.0"})");
    auto app = makeApp(server.base());
    EXPECT_EQ(call(handleApplyUpdate, *app).body, R"({"ok":true,"up_to_date":true,"version":"0.4.0"})" "\n");
    HttpReply get = call(handleApplyUpdate, *app, "GET");
    EXPECT_EQ(get.status, 405);
    EXPECT_EQ(get.body, R"({"error":"POST required"})" "\n");
    EXPECT_EQ(server.requestedPaths(), std::vector<std::string>{"/version.json"});
}

TEST_F(UpdateEndpoints, OnlyAnInstallerByThePublisherIsStartedOthersAreDeleted) {
    if (!test::kHaveSignedSamples) GTEST_SKIP() << "needs openssl, osslsigncode and mingw-w64 at build time";
    for (const char* refused : {"unsigned.exe", "other.exe", "altered.exe", "inside-entry.exe", "two-entries.exe"}) {
        SCOPED_TRACE(refused);
        server.serve("/version.json", R"({"version":"0.5.0"})");
        server.serve("/Corvalink-Setup.exe", test::readFile(test::signedSample(refused)));
        auto app = makeApp(server.base());
        HttpReply reply = call(handleApplyUpdate, *app);
        EXPECT_EQ(reply.status, 500);
        EXPECT_TRUE(Json::parse(reply.body)["error"].get<std::string>().starts_with(
            "The downloaded installer failed verification and was deleted: "))
            << reply.body;
        EXPECT_FALSE(fs::exists(installer()));
        EXPECT_FALSE(app->quitting());
    }

    // The record names where the release lies; a 404 page as the record
    // falls back to the default installer address.
    for (bool recordReadable : {true, false}) {
        SCOPED_TRACE(recordReadable ? "download_url of the record" : "default address");
        const std::string installerPath = recordReadable ? "/releases/0.5.0/setup.exe" : "/Corvalink-Setup.exe";
        if (recordReadable) {
            server.serve("/version.json", R"({"version":"0.5.0","download_url":")" + server.base() + installerPath + "\"}");
        } else {
            server.forget("/version.json");
        }
        server.serve(installerPath, test::readFile(test::signedSample("signed.exe")));
        fs::remove(installerFolder / "Corvalink-Setup-Update.log");
        auto app = makeApp(server.base());
        HttpReply reply = call(handleApplyUpdate, *app);
        EXPECT_EQ(server.requestedPaths().back(), installerPath);
        if (windowsTarget()) {
            // The installer (a recording stand-in) runs with "/S" alone, and
            // the app ends shortly after.
            EXPECT_EQ(reply.body, std::string(R"({"ok":true,"updating":true,"version":")") +
                                      (recordReadable ? "0.5.0" : "") + "\"}\n");
            ASSERT_TRUE(test::eventually([&] { return fs::exists(installerFolder / "Corvalink-Setup-Update.log"); }));
            EXPECT_EQ(test::recordedRuns(installerFolder / "Corvalink-Setup-Update.log"),
                      (std::vector<std::vector<std::string>>{{"/S"}}));
            EXPECT_TRUE(test::eventually([&] { return app->quitting(); }));
        } else {
            // A verified Windows installer cannot start here: the start
            // failure is the answer, and the app keeps running.
            EXPECT_EQ(reply.status, 500);
            EXPECT_FALSE(Json::parse(reply.body)["error"].get<std::string>().empty());
            EXPECT_TRUE(fs::exists(installer()));
            EXPECT_FALSE(app->quitting());
        }
    }
}

TEST_F(UpdateEndpoints, ConcurrentAppliesRunOneAfterTheOther) {
    server.serve("/version.json", R"({"version":"0.5.0"})");
    server.stallHalfway("/Corvalink-Setup.exe", std::string(64 * 1024, 'I'));
    auto app = makeApp(server.base());
    auto first = std::async(std::launch::async, [&] { return call(handleApplyUpdate, *app); });
    auto second = std::async(std::launch::async, [&] { return call(handleApplyUpdate, *app); });
    EXPECT_EQ(first.get().status, 500);
    EXPECT_EQ(second.get().status, 500);
    // Never two downloads of the installer at once: each request's record
    // and installer come before the other request's.
    EXPECT_EQ(server.requestedPaths(), (std::vector<std::string>{"/version.json", "/Corvalink-Setup.exe",
                                                                  "/version.json", "/Corvalink-Setup.exe"}));
}

}  // namespace
}  // namespace corvalink

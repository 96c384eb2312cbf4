// The self-update in-process against a scripted download server, with
// installers signed at build time by a test publisher: the shared work of
// fetching, holding, checking and starting an installer, the desktop's
// endpoints, and the service's /svc/update.
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <tuple>

#include "common/json.h"
#include "common/utf8-path.h"
#include "desktop/app.h"
#include "common/http-server.h"
#include "common/json-reply.h"
#include "desktop/update-endpoints.h"
#include "platform/installer.h"
#include "service/update-endpoint.h"
#include "service/update-installer.h"
#include "download-server.h"
#include "platform/program.h"
#include "route-call.h"
#include "signed-samples.h"

namespace corvalink {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Whether this system installs updates by running the installer (Windows).
bool installerSystem() { return platform::installsUpdatesByInstaller(); }

class UpdateEndpoints : public ::testing::Test {
protected:
    UpdateEndpoints() { fs::create_directories(installerFolder); }

    std::shared_ptr<App> makeApp(const std::string& dlBase, std::uint16_t servicePort = 0) {
        AppSetup setup;
        setup.cfgPath = fromPath(dir / "config.json");
        setup.servicePort = servicePort ? servicePort : test::closedLoopbackPort();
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

    InstallerFetch fetch() const {
        InstallerFetch f;
        f.timeout = 1500ms;
        f.folder = fromPath(installerFolder);
        if (test::kHaveSignedSamples) f.publisher = test::testPublisher();
        return f;
    }

    // The files in the installer folder, by name.
    std::vector<std::string> folderFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(installerFolder)) names.push_back(fromPath(entry.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }

    // What the recording stand-in, started as the installer, was asked:
    // it logs beside itself under its own (random) name.
    std::vector<std::vector<std::string>> installerRuns() const {
        for (const auto& entry : fs::directory_iterator(installerFolder))
            if (entry.path().extension() == ".log") return test::recordedRuns(entry.path());
        return {};
    }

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

TEST_F(UpdateEndpoints, EveryFailureIsAnsweredAndLeavesNoFile) {
    const std::string installerBytes(200 * 1024, 'I');
    struct Case {
        const char* name;
        std::string base;
        std::function<void()> script;  // what the server answers
        int status;
        std::string error;  // expected error text, or its start when it ends in "…"
    };
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort());
    const std::vector<Case> kCases{
        {"server unreachable", unreachable, [] {}, 502, "Could not reach update server: …"},
        {"installer missing", server.base(), [&] { server.serve("/version.json", R"({"version":"0.5.0"})"); }, 502,
         "Failed to download update installer"},
        {"installer body cut off", server.base(),
         [&] {
             server.serve("/version.json", R"({"version":"0.5.0"})");
             server.cutOff("/Corvalink-Setup.exe", installerBytes);
         },
         500, "…"},
        {"installer stalls halfway", server.base(),
         [&] {
             server.serve("/version.json", R"({"version":"0.5.0"})");
             server.stallHalfway("/Corvalink-Setup.exe", installerBytes);
         },
         500, "…"},
        {"installer never answers", server.base(),
         [&] {
             server.serve("/version.json", R"({"version":"0.5.0"})");
             server.stall("/Corvalink-Setup.exe");
         },
         502, "Failed to download update installer"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        c.script();
        UpdateOutcome outcome = installUpdate(fetch(), c.base);
        EXPECT_EQ(outcome.kind, UpdateOutcome::Kind::Failed);
        EXPECT_EQ(outcome.failureStatus, c.status);
        if (c.error.ends_with("…")) {
            std::string start = c.error.substr(0, c.error.size() - std::string("…").size());
            EXPECT_TRUE(outcome.error.starts_with(start)) << outcome.error;
            EXPECT_GT(outcome.error.size(), start.size()) << outcome.error;
        } else {
            EXPECT_EQ(outcome.error, c.error);
        }
        // A fresh name per try: a partial file is no use to anyone.
        EXPECT_EQ(folderFiles(), std::vector<std::string>{});
    }
}

// An older signed release is still validly signed: installing it would
// bring back whatever a newer one mended.
TEST_F(UpdateEndpoints, NothingButANewerReleaseIsFetched) {
    const std::array<std::pair<const char*, const char*>, 5> kRecords{{
        {"an older version", R"({"version":"0.3.9"})"},
        {"an older version with a newer-looking suffix", R"({"version":"0.3.9-99"})"},
        {"no version", R"({"notes":"soon"})"},
        {"no record at all", "<html>404</html>"},
        {"not a version", R"({"version":"latest"})"},
    }};
    for (const auto& [name, record] : kRecords) {
        SCOPED_TRACE(name);
        server.serve("/version.json", record);
        server.serve("/Corvalink-Setup.exe", "MZ");
        UpdateOutcome outcome = installUpdate(fetch(), server.base());
        EXPECT_EQ(outcome.kind, UpdateOutcome::Kind::Failed);
        EXPECT_EQ(outcome.failureStatus, 409);
        EXPECT_TRUE(outcome.error.ends_with("is not newer than this one (0.4.0): nothing was installed.") ||
                    outcome.error.ends_with("which is not newer than this one (0.4.0): nothing was installed."))
            << outcome.error;
    }
    const std::vector<std::string> asked = server.requestedPaths();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/Corvalink-Setup.exe"), 0);

    server.serve("/version.json", R"({"version":"0.4.0"})");
    UpdateOutcome same = installUpdate(fetch(), server.base());
    EXPECT_EQ(same.kind, UpdateOutcome::Kind::UpToDate);
    EXPECT_EQ(updateReply(same).body, R"({"ok":true,"up_to_date":true,"version":"0.4.0"})" "\n");
    EXPECT_EQ(folderFiles(), std::vector<std::string>{});
}

TEST(UpdateVersions, OnlyALaterReleaseIsNewer) {
    const std::array<std::tuple<const char*, const char*, bool>, 10> kCases{{
        {"0.5.0", "0.4.0", true},
        {"0.4.1", "0.4.0", true},
        {"0.10.0", "0.9.9", true},
        {"1.0", "0.9.9", true},
        {"0.4.0.1", "0.4.0", true},
        {"0.4.0", "0.4.0", false},
        {"0.4", "0.4.0", false},
        {"0.3.9", "0.4.0", false},
        {"v0.5.0", "0.4.0", false},
        {"0.5.0.0.1", "0.4.0", false},
    }};
    for (const auto& [candidate, current, newer] : kCases) EXPECT_EQ(isNewerVersion(candidate, current), newer) << candidate;
}

TEST_F(UpdateEndpoints, OnlyAnInstallerByThePublisherIsStartedOthersAreDeleted) {
    if (!test::kHaveSignedSamples) GTEST_SKIP() << "needs openssl, osslsigncode and mingw-w64 at build time";
    for (const char* refused : {"unsigned.exe", "other.exe", "altered.exe", "inside-entry.exe", "two-entries.exe"}) {
        SCOPED_TRACE(refused);
        server.serve("/version.json", R"({"version":"0.5.0"})");
        server.serve("/Corvalink-Setup.exe", test::readFile(test::signedSample(refused)));
        UpdateOutcome outcome = installUpdate(fetch(), server.base());
        EXPECT_EQ(outcome.failureStatus, 500);
        EXPECT_TRUE(outcome.error.starts_with("The downloaded installer failed verification and was deleted: "))
            << outcome.error;
        EXPECT_EQ(folderFiles(), std::vector<std::string>{});
    }

    // The record names where the release lies; without it, the base's.
    for (bool named : {true, false}) {
        SCOPED_TRACE(named ? "download_url of the record" : "default address");
        const std::string installerPath = named ? "/releases/0.5.0/setup.exe" : "/Corvalink-Setup.exe";
        server.serve("/version.json",
                     R"({"version":"0.5.0","download_url":")" + (named ? server.base() + installerPath : "") + "\"}");
        server.serve(installerPath, test::readFile(test::signedSample("signed.exe")));
        for (const auto& name : folderFiles()) fs::remove(installerFolder / name);
        UpdateOutcome outcome = installUpdate(fetch(), server.base());
        EXPECT_EQ(server.requestedPaths().back(), installerPath);
        if (installerSystem()) {
            // The installer (a recording stand-in) runs with "/S" alone.
            EXPECT_EQ(updateReply(outcome).body, R"({"ok":true,"updating":true,"version":"0.5.0"})" "\n");
            ASSERT_TRUE(test::eventually([&] { return !installerRuns().empty(); }));
            EXPECT_EQ(installerRuns(), (std::vector<std::vector<std::string>>{{"/S"}}));
        } else {
            // A verified Windows installer cannot start here: the start
            // failure is the answer, and the file is gone.
            EXPECT_EQ(outcome.failureStatus, 500);
            EXPECT_FALSE(outcome.error.empty());
            EXPECT_EQ(folderFiles(), std::vector<std::string>{});
        }
    }
}

// The file checked is the file started: while it is held, nobody can write
// it, replace it or take it away.
TEST_F(UpdateEndpoints, AHeldInstallerCannotBeSwapped) {
    if (!installerSystem()) GTEST_SKIP() << "no installer runs here; the update folder's rights protect its files";
    const fs::path file = installerFolder / "Corvalink-Setup-0123.exe";
    test::writeFile(file, "MZ signed bytes");
    std::string error;
    auto held = platform::holdInstaller(fromPath(file), &error);
    ASSERT_TRUE(held) << error;
    std::error_code ec;
    fs::rename(file, installerFolder / "moved.exe", ec);
    EXPECT_TRUE(ec) << "renamed while held";
    fs::remove(file, ec);
    EXPECT_TRUE(fs::exists(file)) << "deleted while held";
    std::ofstream writer(file, std::ios::binary | std::ios::app);
    EXPECT_FALSE(writer.is_open() && (writer << "evil").flush()) << "written while held";
    writer.close();
    EXPECT_EQ(test::readFile(file), "MZ signed bytes");
    held.reset();
    EXPECT_TRUE(fs::remove(file));
}

// The desktop: where the package manager installs, nothing is fetched and
// the page gets the way to update; elsewhere the service does it when it
// answers, else this process through the elevation prompt.
TEST_F(UpdateEndpoints, TheDesktopHandsTheUpdateToTheServiceOrTheSystem) {
    server.serve("/version.json", R"({"version":"0.5.0"})");
    if (!installerSystem()) {
        auto app = makeApp(server.base());
        HttpReply reply = call(handleApplyUpdate, *app);
        EXPECT_EQ(reply.status, 501);
        EXPECT_EQ(Json::parse(reply.body)["error"], kInstallWithPackageManagerMessage);
        EXPECT_TRUE(server.requestedPaths().empty());
        EXPECT_FALSE(app->quitting());
        return;
    }
    // A service that answers: its reply is the answer, and nothing is
    // fetched here.
    std::atomic<int> asked{0};
    HttpServer service({{"/svc/update", [&](const HttpRequest&) {
                            ++asked;
                            return updateReply({UpdateOutcome::Kind::Updating, "0.5.1", 0, {}});
                        }}},
                       [](const HttpRequest&) { return notFoundReply(); });
    ASSERT_TRUE(service.listen("127.0.0.1", 0, nullptr));
    service.start();
    auto app = makeApp(server.base(), service.boundPort());
    EXPECT_EQ(call(handleApplyUpdate, *app).body, R"({"ok":true,"updating":true,"version":"0.5.1"})" "\n");
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(server.requestedPaths().empty());
    EXPECT_TRUE(test::eventually([&] { return app->quitting(); }));
    service.stop();
}

TEST_F(UpdateEndpoints, WithoutTheServiceTheDesktopStartsTheInstallerThroughThePrompt) {
    if (!installerSystem()) GTEST_SKIP() << "updates come from the package manager here";
    if (!test::kHaveSignedSamples) GTEST_SKIP() << "needs openssl, osslsigncode and mingw-w64 at build time";
    server.serve("/version.json", R"({"version":"0.5.0"})");
    server.serve("/Corvalink-Setup.exe", test::readFile(test::signedSample("signed.exe")));
    auto app = makeApp(server.base());
    EXPECT_EQ(call(handleApplyUpdate, *app).body, R"({"ok":true,"updating":true,"version":"0.5.0"})" "\n");
    ASSERT_TRUE(test::eventually([&] { return !installerRuns().empty(); }));
    EXPECT_EQ(installerRuns(), (std::vector<std::vector<std::string>>{{"/S"}}));
    EXPECT_TRUE(test::eventually([&] { return app->quitting(); }));
    // Started once: a second request fetches nothing.
    const auto asked = server.requestedPaths().size();
    EXPECT_EQ(call(handleApplyUpdate, *app).body, R"({"ok":true,"updating":true,"version":"0.5.0"})" "\n");
    EXPECT_EQ(server.requestedPaths().size(), asked);
    EXPECT_EQ(call(handleApplyUpdate, *app, "GET").status, 405);
}

TEST_F(UpdateEndpoints, ConcurrentAppliesRunOneAfterTheOther) {
    if (!installerSystem()) GTEST_SKIP() << "updates come from the package manager here";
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

// The service fetches from its own base and checks against its own
// publishers; the request names nothing it would use.
TEST_F(UpdateEndpoints, TheServiceUpdatesOnlyFromItsOwnBase) {
    test::DownloadServer foreign;
    foreign.serve("/version.json", R"({"version":"9.9.9"})");
    server.serve("/version.json", R"({"version":"0.5.0"})");
    if (test::kHaveSignedSamples) server.serve("/Corvalink-Setup.exe", test::readFile(test::signedSample("signed.exe")));
    ServiceUpdater updater([&] { return ServiceUpdateSetup{server.base(), fetch()}; });
    HttpRequest request;
    request.method = "POST";
    request.body = R"({"dl_base_url":")" + foreign.base() + "\"}";
    HttpReply reply = updater.handle(request);
    EXPECT_TRUE(foreign.requestedPaths().empty());
    if (!installerSystem()) {
        EXPECT_EQ(reply.status, 501);
        EXPECT_TRUE(server.requestedPaths().empty());
        return;
    }
    EXPECT_EQ(server.requestedPaths().front(), "/version.json");
    if (!test::kHaveSignedSamples) return;
    EXPECT_EQ(reply.body, R"({"ok":true,"updating":true,"version":"0.5.0"})" "\n");
    ASSERT_TRUE(test::eventually([&] { return !installerRuns().empty(); }));
    // Once started, it is not fetched again.
    const auto asked = server.requestedPaths().size();
    EXPECT_EQ(updater.handle(request).body, reply.body);
    EXPECT_EQ(server.requestedPaths().size(), asked);
}

}  // namespace
}  // namespace corvalink

// The real program, started as a player would start it, with a browser
// stand-in on the search path. These tests bind 127.0.0.1:27999 and run one
// at a time.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <sstream>

#include "common/utf8-path.h"
#include "desktop/window.h"
#include "platform/process.h"
#include "platform/program.h"
#include "test-support.h"

namespace corvalink {
namespace {

using namespace std::chrono_literals;

const std::string kPreferredPage = "http://127.0.0.1:27999";

// One sandbox per test: HOME and the XDG folders inside it, a PATH that holds
// only the browser stand-in (as "chromium", and as Edge under ProgramFiles
// for Windows), and its log.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto browserName = platform::executableFileName("chromium");
        std::filesystem::create_directories(dir / "bin");
        std::filesystem::copy_file(toPath(FAKE_BROWSER_PATH), dir / "bin" / toPath(browserName));
        auto edge = dir / "pf" / "Microsoft" / "Edge" / "Application";
        std::filesystem::create_directories(edge);
        std::filesystem::copy_file(toPath(FAKE_BROWSER_PATH), edge / toPath(platform::executableFileName("msedge")));
    }

    std::unique_ptr<platform::Process> startProgram(std::vector<std::string> args,
                                                    std::vector<std::pair<std::string, std::string>> env = {}) {
        platform::ProcessOptions o;
        o.program = CORVALINK_PATH;
        o.args = std::move(args);
        o.stderrMode = platform::Output::Capture;
        o.extraEnv = {{"PATH", fromPath(dir / "bin")},
                      {"HOME", dir.str()},
                      {"XDG_CONFIG_HOME", fromPath(dir / "config")},
                      {"XDG_DATA_HOME", fromPath(dir / "data")},
                      {"LOCALAPPDATA", fromPath(dir / "data")},
                      {"ProgramFiles", fromPath(dir / "pf")},
                      {"ProgramFiles(x86)", ""},
                      {"FAKE_BROWSER_LOG", fromPath(dir / "browser.log")},
                      {"FAKE_BROWSER_STOP", fromPath(dir / "browser.stop")}};
        for (auto& e : env) o.extraEnv.push_back(std::move(e));
        std::string error;
        auto child = platform::startProcess(o, &error);
        EXPECT_TRUE(child) << error;
        return child;
    }

    // Each browser start as its argument list.
    std::vector<std::vector<std::string>> browserStarts() {
        std::vector<std::vector<std::string>> starts(1);
        std::stringstream log(test::readFile(dir / "browser.log"));
        for (std::string line; std::getline(log, line);) {
            if (line == "--") starts.emplace_back();
            else starts.back().push_back(line);
        }
        starts.pop_back();
        return starts;
    }

    bool waitForBrowserStarts(std::size_t n) {
        return test::eventually([&] { return browserStarts().size() >= n; });
    }

    static bool pageServed(const std::string& base) {
        auto page = test::httpGet(base + "/");
        return page && page->status == 200 && page->body.find("<title>Corvalink</title>") != std::string::npos;
    }

    void quit(platform::Process& program, const std::string& base) {
        auto reply = test::httpGet(base + "/local/quit");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, "{\"ok\":true}\n");
        auto status = program.waitFor(10s);
        ASSERT_TRUE(status) << "still running after /local/quit";
        EXPECT_EQ(status->exitCode, 0);
    }

    test::TempDir dir;
};

TEST_F(ProgramTest, ServesThePageAndOpensItInAnAppWindow) {
    auto program = startProgram({});
    ASSERT_TRUE(waitForBrowserStarts(1));
    auto starts = browserStarts();
    ASSERT_EQ(starts.size(), 1u);
    std::string profile = fromPath(dir / "data" / "Corvalink" / "webview-profile");
    EXPECT_EQ(starts[0], appWindowArguments(kPreferredPage, profile));
    EXPECT_EQ(starts[0][0], "--app=" + kPreferredPage);
    EXPECT_TRUE(std::filesystem::is_directory(toPath(profile)));

    EXPECT_TRUE(pageServed(kPreferredPage));
    auto missing = test::httpGet(kPreferredPage + "/no-such-file.js");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "404 page not found\n");
    quit(*program, kPreferredPage);
}

TEST_F(ProgramTest, TakenPortGivesAWorkingFallbackAddress) {
    namespace asio = boost::asio;
    asio::io_context ioc;
    asio::ip::tcp::acceptor squatter(ioc, {asio::ip::make_address("127.0.0.1"), 27999});
    auto program = startProgram({});
    ASSERT_TRUE(waitForBrowserStarts(1));
    std::string app = browserStarts()[0][0];
    ASSERT_EQ(app.rfind("--app=http://127.0.0.1:", 0), 0u) << app;
    std::string base = app.substr(6);
    EXPECT_NE(base, kPreferredPage);
    EXPECT_TRUE(pageServed(base));
    quit(*program, base);
}

TEST_F(ProgramTest, ClosedWindowAndSilentPageEndTheProgramAfterTheGrace) {
    auto started = std::chrono::steady_clock::now();
    // The page counts as silent 3 s after start; the window outlives that
    // moment minus the watcher's 1.5 s grace.
    auto program = startProgram({}, {{"FAKE_BROWSER_LIFETIME_MS", "2000"}});
    auto status = program->waitFor(15s);
    ASSERT_TRUE(status) << "the program kept running after its window closed";
    EXPECT_EQ(status->exitCode, 0);
    // The window lived 2 s and the watcher then waited 1.5 s.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 3500ms);
}

TEST_F(ProgramTest, TerminationNotificationShutsDownCleanly) {
    auto program = startProgram({});
    ASSERT_TRUE(test::eventually([] { return pageServed(kPreferredPage); }));
    if (!program->requestStop()) GTEST_SKIP() << "this platform cannot send a termination notification to a child";
    auto status = program->waitFor(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->exitCode, 0);
    // The port is free again at once.
    namespace asio = boost::asio;
    asio::io_context ioc;
    boost::system::error_code ec;
    asio::ip::tcp::acceptor again(ioc);
    again.open(asio::ip::tcp::v4());
    again.bind({asio::ip::make_address("127.0.0.1"), 27999}, ec);
    EXPECT_FALSE(ec) << ec.message();
}

TEST_F(ProgramTest, DeepLinkIsHandedToTheRunningInstance) {
    auto first = startProgram({});
    ASSERT_TRUE(test::eventually([] { return pageServed(kPreferredPage); }));
    auto second = startProgram({"corvalink://join/abc?p=x"});
    auto status = second->waitFor(10s);
    ASSERT_TRUE(status) << "the second instance did not hand over and exit";
    EXPECT_EQ(status->exitCode, 0);
    EXPECT_EQ(browserStarts().size(), 1u);  // no second window
    quit(*first, kPreferredPage);
}

TEST_F(ProgramTest, DeepLinkWithNobodyListeningStartsTheProgram) {
    auto program = startProgram({"corvalink://join/abc?p=x"});
    ASSERT_TRUE(waitForBrowserStarts(1));
    EXPECT_TRUE(pageServed(kPreferredPage));
    quit(*program, kPreferredPage);
}

TEST_F(ProgramTest, ServiceSwitchIsMatchedExactlyInAnyPosition) {
    auto service = startProgram({"x", "--service"});
    auto status = service->waitFor(10s);
    ASSERT_TRUE(status);
    EXPECT_NE(service->capturedStderr().find("service mode"), std::string::npos);
    EXPECT_EQ(browserStarts().size(), 0u);

    auto desktop = startProgram({"--SERVICE"});
    ASSERT_TRUE(waitForBrowserStarts(1));
    quit(*desktop, kPreferredPage);
}

TEST_F(ProgramTest, WithoutAnAppBrowserTheDefaultBrowserOpensThePage) {
#ifdef _WIN32
    GTEST_SKIP() << "the default-browser opener is rundll32, which a test cannot stand in for";
#else
    std::filesystem::remove(dir / "bin" / "chromium");
    // A stand-in for xdg-open: the same recording program.
    std::filesystem::copy_file(toPath(FAKE_BROWSER_PATH), dir / "bin" / "xdg-open");
    auto program = startProgram({}, {{"FAKE_BROWSER_LIFETIME_MS", "0"}});
    ASSERT_TRUE(waitForBrowserStarts(1));
    EXPECT_EQ(browserStarts()[0], std::vector<std::string>{kPreferredPage});
    // No window to watch: the program keeps running after the opener ended.
    EXPECT_EQ(program->waitFor(2500ms), std::nullopt);
    quit(*program, kPreferredPage);
#endif
}

}  // namespace
}  // namespace corvalink

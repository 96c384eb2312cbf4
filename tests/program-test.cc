// The real program, started as a player would start it, with a browser
// stand-in on the search path. These tests bind 127.0.0.1:27999 and run one
// at a time.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "desktop/window.h"
#include "program-fixture.h"

namespace corvalink {
namespace {

// On Windows the program is a GUI program, so starting it from the Start
// menu, a link or the installer opens no console window beside the app.
TEST_F(ProgramTest, TheWindowsProgramOpensNoConsoleWindow) {
    const std::string image = test::readFile(program);
    if (image.rfind("MZ", 0) != 0) GTEST_SKIP() << "not a Windows program: nothing opens a console for it";
    auto read = [&](std::size_t at, std::size_t size) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size && at + i < image.size(); ++i)
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(image[at + i])) << (8 * i);
        return value;
    };
    const std::size_t pe = read(0x3C, 4);
    ASSERT_EQ(image.compare(pe, 4, std::string("PE\0\0", 4)), 0);
    const std::size_t optionalHeader = pe + 24;
    constexpr std::uint32_t kGuiSubsystem = 2;  // IMAGE_SUBSYSTEM_WINDOWS_GUI
    EXPECT_EQ(read(optionalHeader + 68, 2), kGuiSubsystem);
}

// Started from a console, or with its output redirected as here, the service
// still tells why it cannot start.
TEST_F(ProgramTest, AServiceThatCannotListenSaysWhyOnItsConsole) {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor taken(ioc, {boost::asio::ip::make_address("127.0.0.1"), 27998});
    auto service = startProgram({"--service"});
    auto status = service->waitFor(30s);
    ASSERT_TRUE(status) << "the service kept running without its port";
    EXPECT_EQ(status->exitCode, 1);
    EXPECT_NE(service->capturedStderr().find("service API cannot listen on 127.0.0.1:27998"), std::string::npos)
        << service->capturedStderr();
}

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
    // As the program itself binds: connections of the last run may linger
    // in TIME_WAIT, but nothing may still listen.
    again.set_option(asio::socket_base::reuse_address(true));
    again.bind({asio::ip::make_address("127.0.0.1"), 27999}, ec);
    EXPECT_FALSE(ec) << ec.message();
}

TEST_F(ProgramTest, DeepLinkIsHandedToTheRunningInstance) {
    auto first = startProgram({});
    // The first window is recorded a moment after the page is served.
    ASSERT_TRUE(waitForBrowserStarts(1));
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
    ASSERT_TRUE(test::eventually([] {
        auto health = test::httpGet("http://127.0.0.1:27998/svc/health", 1s);
        return health && health->body == "{\"ok\":true,\"version\":\"0.4.0\"}\n";
    })) << service->capturedStderr();
    EXPECT_EQ(browserStarts().size(), 0u);
    EXPECT_FALSE(test::httpGet(kPreferredPage + "/", 1s));  // no desktop: nothing on 27999

    auto desktop = startProgram({"--SERVICE"});
    ASSERT_TRUE(waitForBrowserStarts(1));
    quit(*desktop, kPreferredPage);

    if (!service->requestStop()) {
        service->kill();
        GTEST_SKIP() << "this platform cannot send a termination notification to a child";
    }
    auto status = service->waitFor(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->exitCode, 0);
}

TEST_F(ProgramTest, WithoutAnAppBrowserTheDefaultBrowserOpensThePage) {
    if (test::onWindows()) GTEST_SKIP() << "the default-browser opener is rundll32, which a test cannot stand in for";
    std::filesystem::remove(dir / "bin" / "chromium");
    // A stand-in for xdg-open: the same recording program.
    std::filesystem::copy_file(toPath(FAKE_BROWSER_PATH), dir / "bin" / "xdg-open");
    auto program = startProgram({}, {{"FAKE_BROWSER_LIFETIME_MS", "0"}});
    ASSERT_TRUE(waitForBrowserStarts(1));
    EXPECT_EQ(browserStarts()[0], std::vector<std::string>{kPreferredPage});
    // No window to watch: the program keeps running after the opener ended.
    EXPECT_EQ(program->waitFor(2500ms), std::nullopt);
    quit(*program, kPreferredPage);
}

}  // namespace
}  // namespace corvalink

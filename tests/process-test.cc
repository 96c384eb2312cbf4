/*
 * Runs platform::startProcess and startDetached on the print-args helper at PRINT_ARGS_PATH. The
 * helper prints each argument as "[arg]" on its own line, followed by "cwd=" and its folder.
 * PRINT_ARGS_* variables set its exit code, its stderr text, an echo, a variable to show and a
 * sleep. The cases cover argument passing, working folders, exit codes, capture modes and limits,
 * the environment, start failures, kill and reaping, unusual program paths, descriptor inheritance
 * and destruction.
 */
#include <gtest/gtest.h>

#include <array>
#include <boost/asio.hpp>
#include <thread>

#include "common/utf8-path.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "test-support.h"

namespace corvalink {
namespace {

// Both streams are captured, so the helper's output can be compared byte for byte.
platform::ProcessOptions printArgs(std::vector<std::string> args = {}) {
    platform::ProcessOptions o;
    o.program = PRINT_ARGS_PATH;
    o.args = std::move(args);
    o.stdoutMode = platform::Output::Capture;
    o.stderrMode = platform::Output::Capture;
    return o;
}

// On a failed start this reports the error and returns "", and it expects exit code 0.
std::string runAndCapture(const platform::ProcessOptions& options) {
    std::string error;
    auto child = platform::startProcess(options, &error);
    EXPECT_TRUE(child) << error;
    if (!child) return {};
    EXPECT_EQ(child->wait().exitCode, 0);
    return child->capturedStdout();
}

TEST(Process, ArgumentsReachTheChildIntact) {
    // Each argument must come back byte for byte. The set has blanks, an empty argument, quotes,
    // runs of backslashes before quotes and at the end, shell and cmd metacharacters, tab, newline
    // and UTF-8.
    const std::vector<std::string> args{
        "plain",      "with blank",         "",           "\"quoted\"",   "back\\slash",     "trailing\\",
        "trail two\\\\", "mid\\\"quote",    "a\\\\\"b",   "tab\there",    "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
        "&|<>^%PATH%", "$HOME `id` ;",      "'single'",   " lead",        "--flag=a b",
        // Backslashes alone and in pairs, inside a quoted argument away from
        // any quote and at its end; a quote alone, after a backslash and at
        // the end; a newline; three backslashes before a quote, quoted.
        "\\",         "\\\\",             "a\\\\b c",   "\\\\server\\share\\with blank\\",
        "\"",          "\\\"",              "end quote\"", "two\nlines",  "\\\\\\\"x y"};
    std::string expected;
    for (const auto& a : args) expected += "[" + a + "]\n";
    std::string out = runAndCapture(printArgs(args));
    // Only the text before "cwd=" holds the bracketed arguments.
    EXPECT_EQ(out.substr(0, out.find("cwd=")), expected);
}

TEST(Process, RunsInTheGivenWorkingDirectory) {
    test::TempDir dir;
    // The folder name has a blank and non-ASCII text, and must appear after "cwd=".
    std::filesystem::create_directories(dir / "w\xC3\xB6rk dir");
    auto options = printArgs();
    options.workingDir = fromPath(dir / "w\xC3\xB6rk dir");
    std::string out = runAndCapture(options);
    EXPECT_NE(out.find("cwd=" + options.workingDir), std::string::npos) << out;
}

TEST(Process, ReportsExitCodesAndCapturesStandardError) {
    auto options = printArgs();
    options.extraEnv = {{"PRINT_ARGS_EXIT", "7"}, {"PRINT_ARGS_STDERR", "went wrong"}, {"PRINT_ARGS_ECHO", "v=1 2"}};
    auto child = platform::startProcess(options, nullptr);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait().exitCode, 7);
    EXPECT_EQ(child->wait().exitCode, 7);  // a second wait returns the same
    EXPECT_EQ(child->capturedStderr(), "went wrong");
    EXPECT_NE(child->capturedStdout().find("echo=v=1 2"), std::string::npos);
}

TEST(Process, StandardErrorIntoStandardOutputSharesOneCapture) {
    auto options = printArgs({"first"});
    options.stderrMode = platform::Output::IntoStdout;
    options.extraEnv = {{"PRINT_ARGS_STDERR", "then the error"}};
    std::string error;
    auto child = platform::startProcess(options, &error);
    ASSERT_TRUE(child) << error;
    EXPECT_EQ(child->wait().exitCode, 0);
    // The child's own buffering decides the order; both arrive in one stream.
    std::string out = child->capturedStdout();
    EXPECT_NE(out.find("[first]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("then the error"), std::string::npos) << out;
    // With stderr merged into stdout, the separate stderr capture stays empty.
    EXPECT_EQ(child->capturedStderr(), "");
}

TEST(Process, ExtraEnvironmentReplacesOurValuesAndKeepsNonAsciiText) {
    // PATH is set here, so "replaced" proves that an inherited value is overridden, not merely
    // added.
    ASSERT_FALSE(platform::environmentVariable("PATH").empty());
    auto options = printArgs();
    options.extraEnv = {{"PRINT_ARGS_SHOW", "PATH"},
                        {"PATH", "replaced"},
                        {"PRINT_ARGS_ECHO", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"}};
    std::string out = runAndCapture(options);
    EXPECT_NE(out.find("\nshow=replaced\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\necho=caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\n"), std::string::npos) << out;
}

TEST(Process, CaptureKeepsOnlyTheFirstBytesAndNeverBlocksTheChild) {
    // Ten 30000-byte arguments make over 300000 bytes. The child still exits 0 although only 100
    // bytes are kept, so the rest must be read and dropped.
    auto options = printArgs(std::vector<std::string>(10, std::string(30000, 'x')));  // far more than a pipe holds
    options.captureLimit = 100;
    auto child = platform::startProcess(options, nullptr);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait().exitCode, 0);
    // 100 bytes are kept: the "[" and 99 x's.
    EXPECT_EQ(child->capturedStdout(), "[" + std::string(99, 'x'));
}

TEST(Process, MissingProgramFailsToStartWithAReason) {
    // Tries a bare name to be searched for, and a path in a fresh temporary folder. Both must fail
    // with a reason containing "failed".
    for (const std::string& program : {std::string("corvalink-no-such-program"), fromPath(test::TempDir() / "missing")}) {
        platform::ProcessOptions options;
        options.program = program;
        std::string error;
        EXPECT_EQ(platform::startProcess(options, &error), nullptr) << program;
        EXPECT_NE(error.find("failed"), std::string::npos) << error;
    }
}

TEST(Process, KillEndsARunningChildAndIsANoOpOnceReaped) {
    auto options = printArgs();
    options.extraEnv = {{"PRINT_ARGS_SLEEP_MS", "60000"}};
    auto child = platform::startProcess(options, nullptr);
    ASSERT_TRUE(child);
    // The child sleeps a minute, so a 50 ms wait returns nullopt.
    EXPECT_EQ(child->waitFor(std::chrono::milliseconds(50)), std::nullopt);
    EXPECT_TRUE(child->kill());
    auto status = child->waitFor(std::chrono::seconds(10));
    ASSERT_TRUE(status);
    EXPECT_NE(status->exitCode, 0);
    EXPECT_FALSE(child->kill());  // reaped: nothing is signalled again
}

// Odd rounds sleep 0, so the kill may come before or after the exit. Either way waitFor returns a
// status and a later kill returns false.
TEST(Process, KillFromAnotherThreadWhileWaiting) {
    for (int i = 0; i < 20; ++i) {
        auto options = printArgs();
        options.extraEnv = {{"PRINT_ARGS_SLEEP_MS", i % 2 ? "0" : "60000"}};
        auto child = platform::startProcess(options, nullptr);
        ASSERT_TRUE(child);
        std::thread killer([&] { child->kill(); });
        auto status = child->waitFor(std::chrono::seconds(10));
        killer.join();
        ASSERT_TRUE(status);
        EXPECT_FALSE(child->kill());
    }
}

TEST(Process, RelativeProgramPathIsNotResolvedAgainstTheWorkingDirectory) {
    test::TempDir dir;
    auto here = std::filesystem::current_path();
    // The test's folder is changed to the helper's, and the working folder is an empty temporary
    // one. The start succeeds only if "./name" is taken against the parent's folder.
    std::filesystem::current_path(toPath(PRINT_ARGS_PATH).parent_path());
    auto options = printArgs({"relative"});
    options.program = (std::filesystem::path(".") / toPath(PRINT_ARGS_PATH).filename()).string();
    options.workingDir = dir.str();
    std::string error;
    auto child = platform::startProcess(options, &error);
    // The folder is restored before any assertion, so a failure cannot leave it changed.
    std::filesystem::current_path(here);
    ASSERT_TRUE(child) << error;
    EXPECT_EQ(child->wait().exitCode, 0);
    EXPECT_EQ(child->capturedStdout().rfind("[relative]", 0), 0u);
}

TEST(Process, ProgramPathsWithBlanksNonAsciiOrNoExtensionStart) {
    test::TempDir dir;
    auto exeName = toPath(PRINT_ARGS_PATH).filename();
    auto folder = dir / "pr\xC3\xAFnt \xE6\x97\xA5 args";
    std::filesystem::create_directories(folder);
    // Runs a copy of the helper from a folder with blanks and non-ASCII, both with and without its
    // extension.
    std::filesystem::copy_file(toPath(PRINT_ARGS_PATH), folder / exeName);
    const std::vector<std::filesystem::path> programs{
        folder / exeName,
        // Without its extension: Windows adds ".exe" as CreateProcess does.
        (folder / exeName).replace_extension(),
    };
    for (const auto& program : programs) {
        auto options = printArgs({"ran"});
        options.program = fromPath(program);
        EXPECT_EQ(runAndCapture(options).rfind("[ran]\n", 0), 0u) << options.program;
    }
}

TEST(Process, ListeningSocketDoesNotLeakIntoAChild) {
    namespace asio = boost::asio;
    asio::io_context ioc;
    const asio::ip::tcp::endpoint any(asio::ip::make_address("127.0.0.1"), 0);
    // The listener exists while the child starts and is closed afterwards. Binding its port again
    // succeeds only if the child holds no copy of the socket.
    auto listener = std::make_unique<asio::ip::tcp::acceptor>(ioc, any);
    auto port = listener->local_endpoint().port();
    auto options = printArgs();
    options.extraEnv = {{"PRINT_ARGS_SLEEP_MS", "60000"}};
    auto child = platform::startProcess(options, nullptr);
    ASSERT_TRUE(child);
    listener.reset();
    // Were the socket inherited, the child would keep the port listening.
    asio::ip::tcp::acceptor again(ioc);
    again.open(asio::ip::tcp::v4());
    boost::system::error_code ec;
    again.bind({asio::ip::make_address("127.0.0.1"), port}, ec);
    EXPECT_FALSE(ec) << ec.message();
    child->kill();
}

TEST(Process, DestroyingAnUnwaitedChildEndsIt) {
    auto options = printArgs();
    options.extraEnv = {{"PRINT_ARGS_SLEEP_MS", "60000"}};
    auto child = platform::startProcess(options, nullptr);
    ASSERT_TRUE(child);
    auto started = std::chrono::steady_clock::now();
    child.reset();  // kills and reaps: far sooner than the minute's sleep
    // 30 s is well under the minute's sleep, so only a kill explains a quick return.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// startDetached gives true for the helper, and false with an error for a program that does not
// exist.
TEST(Process, DetachedStartReportsWhetherTheChildStarted) {
    test::TempDir dir;
    auto options = printArgs();
    options.workingDir = dir.str();
    std::string error;
    EXPECT_TRUE(platform::startDetached(options, &error)) << error;
    platform::ProcessOptions missing;
    missing.program = "corvalink-no-such-program";
    EXPECT_FALSE(platform::startDetached(missing, &error));
}

}  // namespace
}  // namespace corvalink

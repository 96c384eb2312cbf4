// The real program started as a player would start it, in a sandbox: HOME
// and the XDG folders inside it, a PATH that holds only the browser
// stand-in (as "chromium", and as Edge under ProgramFiles for Windows).
// Tests that use it bind the fixed ports and run one at a time.
#pragma once

#include <gtest/gtest.h>

#include <sstream>

#include "common/utf8-path.h"
#include "platform/process.h"
#include "platform/program.h"
#include "test-support.h"

namespace corvalink {

using namespace std::chrono_literals;

inline const std::string kPreferredPage = "http://127.0.0.1:27999";

// One sandbox per test: HOME and the XDG folders inside it, a PATH that holds
// only the browser stand-in (as "chromium", and as Edge under ProgramFiles
// for Windows), and its log.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A program that an earlier test ended is given time to let go of
        // the fixed ports (Wine frees them a moment after the process dies).
        ASSERT_TRUE(test::eventually([] { return !portAnswers(27999) && !portAnswers(27998); }))
            << "27999 or 27998 is held by another program";
        auto browserName = platform::executableFileName("chromium");
        std::filesystem::create_directories(dir / "bin");
        std::filesystem::copy_file(toPath(FAKE_BROWSER_PATH), dir / "bin" / toPath(browserName));
        auto edge = dir / "pf" / "Microsoft" / "Edge" / "Application";
        std::filesystem::create_directories(edge);
        std::filesystem::copy_file(toPath(FAKE_BROWSER_PATH), edge / toPath(platform::executableFileName("msedge")));
    }

    // Runs a copy of the program from the sandbox with the engine doubles in
    // its bin folder, where the program looks for the engine.
    void useSandboxCopyWithEngine() {
        auto appDir = dir / "app";
        std::filesystem::create_directories(appDir / "bin");
        program = appDir / toPath(platform::executableFileName("corvalink"));
        std::filesystem::copy_file(toPath(CORVALINK_PATH), program);
        engineDir = appDir / "bin";
        test::installEngineDoubles(engineDir);
    }

    std::unique_ptr<platform::Process> startProgram(std::vector<std::string> args,
                                                    std::vector<std::pair<std::string, std::string>> env = {},
                                                    std::vector<std::string> wrapper = {}) {
        platform::ProcessOptions o;
        o.program = fromPath(program);
        if (!wrapper.empty()) {
            o.program = wrapper.front();
            args.insert(args.begin(), fromPath(program));
            args.insert(args.begin(), wrapper.begin() + 1, wrapper.end());
        }
        o.args = std::move(args);
        o.workingDir = fromPath(workingDir);
        o.stderrMode = platform::Output::Capture;
        o.extraEnv = {{"PATH", fromPath(dir / "bin")},
                      {"HOME", dir.str()},
                      {"XDG_CONFIG_HOME", fromPath(dir / "config")},
                      {"XDG_DATA_HOME", fromPath(dir / "data")},
                      {"LOCALAPPDATA", fromPath(dir / "data")},
                      {"ProgramFiles", fromPath(dir / "pf")},
                      // Wine sets ProgramFiles from ProgramW6432 when a 64-bit
                      // process starts; Windows ignores this one.
                      {"ProgramW6432", fromPath(dir / "pf")},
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

    static bool portAnswers(unsigned short port) {
        return test::httpGet("http://127.0.0.1:" + std::to_string(port) + "/", 500ms).has_value();
    }

    static bool pageServed(const std::string& base) {
        auto page = test::httpGet(base + "/");
        return page && page->status == 200 && page->body.find("<title>Corvalink v") != std::string::npos &&
               page->body.find("id=\"conn-btn\"") != std::string::npos;
    }

    void quit(platform::Process& program, const std::string& base) {
        auto reply = test::httpGet(base + "/local/quit");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, "{\"ok\":true}\n");
        auto status = program.waitFor(10s);
        ASSERT_TRUE(status) << "still running after /local/quit";
        EXPECT_EQ(status->exitCode, 0);
    }

    // Closes every browser stand-in this test started, and waits until they
    // have ended: removing the sandbox could otherwise take the stop file
    // away before a stand-in saw it, and on Windows a running stand-in keeps
    // its folder (and so itself) alive. A running program's file cannot be
    // deleted on Windows, so a successful delete means that copy has ended.
    void TearDown() override {
        test::writeFile(dir / "browser.stop", "");
        const std::filesystem::path copies[] = {
            dir / "bin" / toPath(platform::executableFileName("chromium")),
            dir / "pf" / "Microsoft" / "Edge" / "Application" / toPath(platform::executableFileName("msedge")),
        };
        test::eventually([&] {
            bool allGone = true;
            for (const auto& copy : copies) {
                std::error_code ec;
                std::filesystem::remove(copy, ec);
                allGone = allGone && !std::filesystem::exists(copy, ec);
            }
            return allGone;
        });
    }

    test::TempDir dir;
    std::filesystem::path program = toPath(CORVALINK_PATH);
    std::filesystem::path engineDir;
    std::filesystem::path workingDir;  // of the programs started next; empty: the test's own
};

}  // namespace corvalink

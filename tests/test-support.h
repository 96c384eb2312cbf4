// Helpers shared by the tests: a sandbox folder per test, file helpers and
// a tiny HTTP client wrapper.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http-client.h"
#include "test-system.h"

namespace corvalink::test {

// A fresh temporary folder, removed with everything in it afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const;  // UTF-8
    std::filesystem::path operator/(const std::string& name) const;

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
std::vector<std::string> readLines(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

std::optional<platform::HttpClientReply> httpGet(const std::string& url,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
std::optional<platform::HttpClientReply> httpPost(const std::string& url, const std::string& body,
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Sends `request` as it stands (every header the test wants, Host
// included) to 127.0.0.1:port and returns all the server wrote until it
// closed the connection. The request should say "Connection: close".
std::string rawHttpExchange(std::uint16_t port, const std::string& request);

// A loopback port where nothing listens (bound, read, released).
std::uint16_t closedLoopbackPort();

// Puts the recording tool double (tests/doubles/recorder.cc) where the
// program finds a tool named `name` ("netsh") by its bare name
// (toolDoubleFolder), and returns that folder, where its <name>.log and
// <name>.exit files live.
std::filesystem::path installToolDouble(const std::string& name, const TempDir& dir);

// Creates `folder` and copies the engine doubles (tests/doubles/fake-
// easytier-core.cc and -cli.cc) into it under the engine's file names.
void installEngineDoubles(const std::filesystem::path& folder);

// Each run a tool double recorded in `log`, as its argument list.
std::vector<std::vector<std::string>> recordedRuns(const std::filesystem::path& log);

// Polls `condition` every 20 ms until it holds or `limit` has passed.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

}  // namespace corvalink::test

// Which engine Corvalink can run. The option that relays LAN broadcasts
// (--enable-udp-broadcast-relay) exists from EasyTier 2.6.4 on; an older
// core rejects it and exits, so every join would fail with a parser message.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvalink {

// Also read by cmake/check-engine-version.cmake: keep it on one line.
inline constexpr std::string_view kMinimumEngineVersion = "2.6.4";

struct EngineVersion {
    int major = 0, minor = 0, patch = 0;
    auto operator<=>(const EngineVersion&) const = default;
};

// The version in `easytier-core --version`'s answer, "easytier-core
// 2.6.4-8428a89d" (or "…~" from a modified checkout, or plain "2.6.4"):
// the first line must be the program's name, a blank and a version whose
// three numbers come first. nullopt for anything else.
std::optional<EngineVersion> parseEngineVersionLine(std::string_view output, std::string_view programName);

// "2.6.4"
std::string formatEngineVersion(const EngineVersion& version);

// What the core at `corePath` says its version is ("2.6.4-8428a89d": the
// first line of its --version answer after the program's name), asked
// with a time limit after which it is killed; nullopt when it cannot be
// started, does not answer in time or answers something else. Blocks up
// to `limit`.
std::optional<std::string> readEngineVersion(const std::string& corePath, std::chrono::milliseconds limit);

// Asks the core at `corePath` for its version, with a time limit after which
// it is killed. nullopt when it is kMinimumEngineVersion or newer, else the
// text the player sees: the version found (or that none could be read),
// the version needed and the folder. Blocks up to `limit`.
std::optional<std::string> refuseUnsupportedEngine(const std::string& corePath, std::chrono::milliseconds limit);

// refuseUnsupportedEngine, asked again only when the core file changes
// (another size or modification time), so a join costs no extra process.
// Thread-safe.
class EngineVersionGate {
public:
    explicit EngineVersionGate(std::chrono::milliseconds limit) : limit_(limit) {}
    std::optional<std::string> check(const std::string& corePath);

private:
    const std::chrono::milliseconds limit_;
    std::mutex mu;  // guards the fields below
    std::string checkedPath;
    std::uintmax_t checkedSize = 0;
    std::int64_t checkedTime = 0;
    bool checked = false;
    std::optional<std::string> verdict;
};

}  // namespace corvalink

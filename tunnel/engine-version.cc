#include "tunnel/engine-version.h"

#include <charconv>
#include <filesystem>

#include "common/utf8-path.h"
#include "platform/process.h"

namespace corvalink {
namespace {

// Reads the number at the front of `text` and the character after it.
bool takeNumber(std::string_view& text, int& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || end == text.data() || out < 0) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

std::string folderOf(const std::string& corePath) { return fromPath(toPath(corePath).parent_path()); }

std::string tooOld(const std::string& found, const std::string& corePath) {
    return "The EasyTier engine in " + folderOf(corePath) + " is " + found + ", but Corvalink needs EasyTier " +
           std::string(kMinimumEngineVersion) + " or newer. Put a newer easytier-core and easytier-cli into that folder.";
}

// The engine's answer to --version, asked in its own folder.
struct VersionAnswer {
    enum class Outcome { NotStarted, Silent, Answered } outcome = Outcome::NotStarted;
    std::string startError;  // NotStarted
    bool exitedCleanly = false;
    std::string output;  // Answered: what it printed
};

VersionAnswer askVersion(const std::string& corePath, std::chrono::milliseconds limit) {
    platform::ProcessOptions options;
    options.program = corePath;
    options.args = {"--version"};
    options.workingDir = folderOf(corePath);
    options.stdoutMode = platform::Output::Capture;
    options.captureLimit = 4096;
    VersionAnswer answer;
    auto process = platform::startProcess(options, &answer.startError);
    if (!process) return answer;
    if (!process->waitFor(limit)) {
        process->kill();
        process->wait();
        answer.outcome = VersionAnswer::Outcome::Silent;
        return answer;
    }
    answer.exitedCleanly = process->wait().ok();  // the captured output is complete only now
    answer.outcome = VersionAnswer::Outcome::Answered;
    answer.output = process->capturedStdout();
    return answer;
}

}  // namespace

std::optional<EngineVersion> parseEngineVersionLine(std::string_view output, std::string_view programName) {
    std::string_view line = output.substr(0, output.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with(programName) || line.size() <= programName.size() || line[programName.size()] != ' ')
        return std::nullopt;
    line.remove_prefix(programName.size() + 1);
    EngineVersion version;
    if (!takeNumber(line, version.major) || !line.starts_with('.')) return std::nullopt;
    line.remove_prefix(1);
    if (!takeNumber(line, version.minor) || !line.starts_with('.')) return std::nullopt;
    line.remove_prefix(1);
    if (!takeNumber(line, version.patch)) return std::nullopt;
    // Then the end, or a build suffix ("-8428a89d", "-8428a89d~").
    if (!line.empty() && line.front() != '-' && line.front() != '+') return std::nullopt;
    return version;
}

std::string formatEngineVersion(const EngineVersion& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
}

std::optional<std::string> readEngineVersion(const std::string& corePath, std::chrono::milliseconds limit) {
    const VersionAnswer answer = askVersion(corePath, limit);
    if (answer.outcome != VersionAnswer::Outcome::Answered || !answer.exitedCleanly ||
        !parseEngineVersionLine(answer.output, "easytier-core"))
        return std::nullopt;
    std::string line = answer.output.substr(0, answer.output.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line.substr(std::string_view("easytier-core ").size());
}

std::optional<std::string> refuseUnsupportedEngine(const std::string& corePath, std::chrono::milliseconds limit) {
    static const EngineVersion minimum = *parseEngineVersionLine("v " + std::string(kMinimumEngineVersion), "v");
    const VersionAnswer answer = askVersion(corePath, limit);
    switch (answer.outcome) {
        case VersionAnswer::Outcome::NotStarted:
            return tooOld("not a program Corvalink can start (" + answer.startError + ")", corePath);
        case VersionAnswer::Outcome::Silent:
            return tooOld("of unknown version (it did not answer --version in time)", corePath);
        case VersionAnswer::Outcome::Answered: break;
    }
    auto version = parseEngineVersionLine(answer.output, "easytier-core");
    if (!answer.exitedCleanly || !version)
        return tooOld("of unknown version (its --version answer could not be read)", corePath);
    if (*version < minimum) return tooOld("version " + formatEngineVersion(*version), corePath);
    return std::nullopt;
}

std::optional<std::string> EngineVersionGate::check(const std::string& corePath) {
    std::error_code sizeError, timeError;
    const std::filesystem::path file = toPath(corePath);
    const std::uintmax_t size = std::filesystem::file_size(file, sizeError);
    const auto time = std::filesystem::last_write_time(file, timeError).time_since_epoch().count();
    std::lock_guard lock(mu);
    if (checked && !sizeError && !timeError && checkedPath == corePath && checkedSize == size && checkedTime == time)
        return verdict;
    verdict = refuseUnsupportedEngine(corePath, limit_);
    checked = !sizeError && !timeError;
    checkedPath = corePath;
    checkedSize = size;
    checkedTime = static_cast<std::int64_t>(time);
    return verdict;
}

}  // namespace corvalink

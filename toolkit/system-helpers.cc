#include "toolkit/system-helpers.h"

#include <filesystem>
#include <mutex>

#include "common/utf8-path.h"
#include "platform/file-dialog.h"
#include "platform/process.h"
#include "platform/program.h"
#include "common/text.h"

namespace corvalink {
namespace {

// Runs a command and waits; the outcome is only wanted by DISM's caller.
CommandOutcome run(const std::string& program, std::vector<std::string> args, bool capture) {
    platform::ProcessOptions options;
    options.program = program;
    options.args = std::move(args);
    if (capture) {
        options.stdoutMode = platform::Output::Capture;
        options.stderrMode = platform::Output::IntoStdout;
    }
    auto process = platform::startProcess(options, nullptr);
    if (!process) return {};
    bool ok = process->wait().ok();
    std::string output = capture ? process->capturedStdout() : std::string();
    return {ok, trimUnicodeSpace(output)};
}

void netsh(std::vector<std::string> args) { run("netsh", std::move(args), false); }

// "10 minutes", "30 seconds", "1 second", "250 ms".
std::string limitInWords(std::chrono::milliseconds limit) {
    auto count = [](long long n, const char* unit) {
        return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
    };
    long long ms = limit.count();
    if (ms > 0 && ms % 60000 == 0) return count(ms / 60000, "minute");
    if (ms > 0 && ms % 1000 == 0) return count(ms / 1000, "second");
    return std::to_string(ms) + " ms";
}

std::mutex dismMu;  // held for a whole DISM run: one at a time in this process

}  // namespace

void addFirewallAllow(const std::string& programPath, const std::string& ruleName) {
    if (programPath.empty()) return;
    netsh({"advfirewall", "firewall", "delete", "rule", "name=" + ruleName});
    netsh({"advfirewall", "firewall", "add", "rule", "name=" + ruleName, "dir=in", "action=allow",
           "program=" + programPath, "enable=yes", "profile=any"});
}

void addFirewallPort(int port, const std::string& ruleBase) {
    for (const char* protocol : {"TCP", "UDP"}) {
        std::string rule = ruleBase + "-" + protocol;
        netsh({"advfirewall", "firewall", "delete", "rule", "name=" + rule});
        netsh({"advfirewall", "firewall", "add", "rule", "name=" + rule, "dir=in", "action=allow",
               std::string("protocol=") + protocol, "localport=" + std::to_string(port), "profile=any"});
    }
}

bool dirExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(toPath(path), ec);
}

CommandOutcome enableDirectPlay(std::chrono::milliseconds limit) {
    std::lock_guard serial(dismMu);
    platform::ProcessOptions options;
    options.program = platform::executableFileName("dism");
    options.args = {"/online", "/enable-feature", "/featurename:DirectPlay", "/all", "/norestart"};
    options.stdoutMode = platform::Output::Capture;
    options.stderrMode = platform::Output::IntoStdout;
    auto process = platform::startProcess(options, nullptr);
    if (!process) return {};
    std::optional<platform::ExitStatus> status = process->waitFor(limit);
    if (!status) {
        process->kill();
        process->wait();  // reaped, and what it printed so far collected
        std::string printed = trimUnicodeSpace(process->capturedStdout());
        return {false, (printed.empty() ? "" : printed + "\n") + "DISM did not finish within " + limitInWords(limit) +
                           " and was stopped."};
    }
    return {status->ok(), trimUnicodeSpace(process->capturedStdout())};
}

BrowseResult browseForExe(const std::string& title) {
    platform::FileDialogResult chosen = platform::chooseExecutable(title);
    return {trimUnicodeSpace(chosen.path), chosen.error};
}

}  // namespace corvalink

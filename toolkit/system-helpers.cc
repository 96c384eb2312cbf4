#include "toolkit/system-helpers.h"

#include <filesystem>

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

CommandOutcome enableDirectPlay() {
    return run(platform::executableFileName("dism"),
               {"/online", "/enable-feature", "/featurename:DirectPlay", "/all", "/norestart"}, true);
}

BrowseResult browseForExe(const std::string& title) {
    platform::FileDialogResult chosen = platform::chooseExecutable(title);
    return {trimUnicodeSpace(chosen.path), chosen.error};
}

}  // namespace corvalink

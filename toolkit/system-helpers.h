// How the toolkit reaches the system: firewall rules through netsh, the
// DirectPlay feature through DISM, a file-open dialog and a folder test.
// Every command is started by name with its arguments as a list (never a
// shell), its window hidden, and waited for; only DISM has a time limit.
// The helpers may run at once for different requests, except DISM, which
// runs once at a time in each process.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace corvalink {

// netsh advfirewall firewall delete rule name=<rule>, then add an inbound
// allow rule for the program in every profile. Outcomes are ignored; an
// empty program path does nothing.
void addFirewallAllow(const std::string& programPath, const std::string& ruleName);

// For TCP then UDP: delete, then add the inbound rule "<base>-<protocol>"
// for the local port. Four runs; outcomes ignored.
void addFirewallPort(int port, const std::string& ruleBase);

// True when the path names a directory.
bool dirExists(const std::string& path);

struct CommandOutcome {
    bool ok = false;     // started and exited with status 0
    std::string output;  // standard output and standard error, trimmed; empty when it could not start
};

// DISM can take minutes; one that has run this long is taken to hang.
inline constexpr std::chrono::milliseconds kDismTimeLimit = std::chrono::minutes(10);

// dism.exe /online /enable-feature /featurename:DirectPlay /all /norestart.
// A restart request (3010) counts as failure like every other non-zero code.
// One run at a time in this process: a second call waits until the first
// has ended (Windows services one image change at a time, and a second DISM
// would fail on its lock or queue behind it anyway). A run still going after
// `limit` is killed and fails; its output then ends with the line
// "DISM did not finish within <limit> and was stopped." ("10 minutes").
// Blocks for the wait and the run.
CommandOutcome enableDirectPlay(std::chrono::milliseconds limit = kDismTimeLimit);

inline constexpr const char* kBrowseTitle = "Select any classic game executable (.exe)";

struct BrowseResult {
    std::string path;                  // empty when the user cancelled
    std::optional<std::string> error;  // the dialog could not be shown
};

// The platform's file-open dialog for game executables; returns when the
// user closes it.
BrowseResult browseForExe(const std::string& title);

}  // namespace corvalink

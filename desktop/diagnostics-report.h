// The diagnostics report a player pastes into a chat or a bug report: plain
// text built from one record of facts by a pure function, so what it says
// (and what it never says) can be checked case by case. The facts are
// gathered by App::diagnosticsFacts.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tunnel/engine-files.h"
#include "tunnel/tunnel-status.h"

namespace corvalink {

struct DiagnosticsFacts {
    std::chrono::system_clock::time_point now;
    std::string version;  // this program's
    std::string system;   // the operating system's name and version
    bool runningAsAdmin = false;
    bool adminMode = false;  // the virtual LAN can be started: the service answers, or administrator rights
    bool serviceAnswers = false;
    std::string serviceVersion;  // empty when the service answers without diagnostics (an older one)
    bool engineFromService = false;  // the engine facts below are the service's, not this app's
    EngineFolderFacts engine;
    TunnelStatus tunnel;  // its LastError is the engine's last error
    std::vector<std::string> relays;       // the running engine's
    std::vector<std::string> joinRelays;   // what a join from this app would use
    std::vector<std::string> adminRelays;  // accepted by the service besides the program's own
    std::optional<std::chrono::system_clock::time_point> lanHelperLastRound;
    std::string downloadBase;         // the one fixes and updates use
    std::string appDownloadBase;      // this app's setting, shown when it differs
    // Never printed: every occurrence of each, anywhere in the text, is
    // masked (redactSecrets), whatever field it came in through.
    std::vector<std::string> secrets;
};

// "2026-12-15 19:18:11 UTC"
std::string formatUtcTime(std::chrono::system_clock::time_point time);

// The report: a heading line, then sections of "Name: value" lines, one line
// per peer; ends with a newline.
std::string formatDiagnostics(const DiagnosticsFacts& facts);

}  // namespace corvalink

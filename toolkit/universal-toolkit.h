// The four actions that work for any classic game the user picked:
// IPXWrapper, cnc-ddraw, a firewall rule and the DirectPlay feature.
#pragma once

#include <chrono>
#include <string>

#include "toolkit/fix-result.h"
#include "toolkit/system-helpers.h"

namespace corvalink {

// Runs one action ("ipx", "ddraw", "firewall" or "directplay", letter case
// exact) on the executable at `exePath`, fetching files from `dlBaseUrl`
// (trailing "/" ignored; the built-in base when empty). Always a result,
// never an error; its game id is `action` exactly as given. Blocks for the
// downloads and commands; runs on one game folder wait for each other, and
// DirectPlay runs wait for each other (see enableDirectPlay). `dismLimit`:
// how long DISM may run before it is stopped and the action fails.
FixResult applyUniversalToolkit(const std::string& action, const std::string& exePath, const std::string& dlBaseUrl,
                                std::chrono::milliseconds dismLimit = kDismTimeLimit);

// "Corvalink-" and the executable's file name without its last extension.
std::string firewallRuleNameFor(const std::string& fileName);

}  // namespace corvalink

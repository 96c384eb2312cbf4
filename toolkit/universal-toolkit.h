// The four actions that work for any classic game the user picked:
// IPXWrapper, cnc-ddraw, a firewall rule and the DirectPlay feature.
#pragma once

#include <string>

#include "toolkit/fix-result.h"

namespace corvalink {

// Runs one action ("ipx", "ddraw", "firewall" or "directplay", letter case
// exact) on the executable at `exePath`, fetching files from `dlBaseUrl`
// (trailing "/" ignored; the built-in base when empty). Always a result,
// never an error; its game id is `action` exactly as given. Blocks for the
// downloads and commands; runs on one game folder wait for each other.
FixResult applyUniversalToolkit(const std::string& action, const std::string& exePath, const std::string& dlBaseUrl);

// "Corvalink-" and the executable's file name without its last extension.
std::string firewallRuleNameFor(const std::string& fileName);

}  // namespace corvalink

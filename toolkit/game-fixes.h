// Fixed recipes for five classic games, known by a short game id: Battle
// Realms, StarCraft: Brood War, Red Alert 2 / Yuri's Revenge, Warcraft III
// and Counter-Strike.
#pragma once

#include <string>
#include <string_view>

#include "toolkit/fix-result.h"

namespace corvalink {

// Runs the recipe of `gameId` ("br", "sc", "ra2", "wc3", "cs13", "cs15",
// letter case exact; anything else takes the firewall-only fallback) on the
// executable at `exePath`, fetching files from `dlBaseUrl` (trailing "/"
// ignored; the built-in base when empty). Always a result, never an error;
// its game id is `gameId` exactly as given. Blocks; runs on one game folder
// wait for each other.
FixResult applyWin11GameFix(const std::string& gameId, const std::string& exePath, const std::string& dlBaseUrl);

// The Counter-Strike settings file written into the mod folder.
inline constexpr std::string_view kCounterStrikeConfigName = "corvalink.cfg";
inline constexpr std::string_view kCounterStrikeConfig =
    "// Corvalink Optimal SEA LAN Settings\n"
    "rate 25000\n"
    "cl_updaterate 101\n"
    "cl_cmdrate 101\n"
    "fps_max 101\n"
    "sv_lan 1\n";

}  // namespace corvalink

#include "toolkit/universal-toolkit.h"

#include <span>

#include "common/download-server.h"
#include "toolkit/download-with-backup.h"
#include "toolkit/game-folder.h"
#include "toolkit/system-helpers.h"

namespace corvalink {
namespace {

FixResult result(const std::string& action, bool ok, std::string summary, std::vector<std::string> details = {}) {
    return {ok, action, std::move(summary), std::move(details)};
}

// Fetches each file from `serverFolder` into the game folder, one after
// another, stopping at the first failure. `installedLine` words the line of
// a file that arrived.
template <typename Line>
FixResult installFiles(const std::string& action, const GameExecutable& game, const std::string& base,
                       std::string_view serverFolder, std::span<const std::string_view> files, Line installedLine,
                       std::string successSummary) {
    std::vector<std::string> details;
    for (std::string_view name : files) {
        std::string file(name);
        auto error = downloadWithBackup(downloadUrl(base, std::string(serverFolder) + file), game.fileInFolder(file));
        if (error) return result(action, false, "Could not download " + file + ": " + *error, std::move(details));
        details.push_back(installedLine(file));
    }
    return result(action, true, std::move(successSummary), std::move(details));
}

FixResult ipx(const std::string& action, const GameExecutable& game, const std::string& base) {
    FixResult done = installFiles(
        action, game, base, kIpxWrapperFolder, kIpxWrapperFiles,
        [&](const std::string& file) { return "Installed " + file + " into " + game.folder; },
        "IPXWrapper (4 DLLs) installed! Classic IPX LAN games now work on Windows 10/11.");
    if (done.OK) addFirewallAllow(game.path, "Corvalink-IPX-Game");
    return done;
}

FixResult ddraw(const std::string& action, const GameExecutable& game, const std::string& base) {
    return installFiles(
        action, game, base, kCncDdrawFolder, kCncDdrawFiles,
        [&](const std::string& file) { return "Installed cnc-ddraw " + file + " into " + game.folder; },
        "cnc-ddraw installed! Fixes black screens, color glitches, and Alt-Tab lag.");
}

FixResult firewall(const std::string& action, const GameExecutable& game) {
    addFirewallAllow(game.path, firewallRuleNameFor(game.fileName));
    return result(action, true, "Windows Firewall allow rule added for " + game.fileName + "!",
                  {"Added inbound Allow rule (Private & Public) for " + game.fileName});
}

FixResult directPlay(const std::string& action, std::chrono::milliseconds dismLimit) {
    CommandOutcome dism = enableDirectPlay(dismLimit);
    if (!dism.ok) return result(action, false, "DirectPlay enable failed.", {dism.output});
    return result(action, true, "DirectPlay enabled for Battle Realms, Age of Empires II, Stronghold & classic LAN games!",
                  {"Enabled Windows Legacy Feature: DirectPlay"});
}

// The summary that asks for an executable, per action that needs one.
std::optional<std::string> selectExeSummary(const std::string& action) {
    if (action == "ipx") return "Select a game .exe first (e.g., ra2.exe or ra2md.exe).";
    if (action == "ddraw") return "Select a game .exe first (e.g., ra2.exe, StarCraft.exe, AoE2).";
    if (action == "firewall") return "Select any game .exe first to allow it through Windows Firewall.";
    return std::nullopt;
}

}  // namespace

std::string firewallRuleNameFor(const std::string& fileName) {
    auto dot = fileName.rfind('.');
    return "Corvalink-" + (dot == std::string::npos ? fileName : fileName.substr(0, dot));
}

FixResult applyUniversalToolkit(const std::string& action, const std::string& exePath, const std::string& dlBaseUrl,
                                std::chrono::milliseconds dismLimit) {
    if (action == "directplay") return directPlay(action, dismLimit);
    auto askForExe = selectExeSummary(action);
    if (!askForExe) return result(action, false, "Unknown toolkit action.");
    auto game = gameExecutable(exePath);
    if (!game) return result(action, false, *askForExe);

    GameFolderLock lock(game->folder);
    const std::string base = toolkitDownloadBase(dlBaseUrl);
    if (action == "ipx") return ipx(action, *game, base);
    if (action == "ddraw") return ddraw(action, *game, base);
    return firewall(action, *game);
}

}  // namespace corvalink

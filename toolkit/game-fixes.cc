#include "toolkit/game-fixes.h"

#include <array>
#include <span>

#include "common/utf8-path.h"
#include "platform/files.h"
#include "common/download-server.h"
#include "toolkit/download-with-backup.h"
#include "toolkit/exe-version.h"
#include "toolkit/game-folder.h"
#include "toolkit/system-helpers.h"

namespace corvalink {
namespace {

struct FixFile {
    std::string_view serverFolder;
    std::string_view name;
    std::string_view installedLine;
};

constexpr std::array<FixFile, 2> kStarCraftFiles{{
    {kCncDdrawFolder, "ddraw.dll", "Installed ddraw.dll (cnc-ddraw graphics & color fix)"},
    {kCncDdrawFolder, "ddraw.ini", "Installed ddraw.ini (cnc-ddraw graphics & color fix)"},
}};

constexpr std::array<FixFile, 6> kRedAlert2Files{{
    {kIpxWrapperFolder, "wsock32.dll", "Installed IPXWrapper wsock32.dll (IPX-over-UDP LAN)"},
    {kIpxWrapperFolder, "ipxwrapper.dll", "Installed IPXWrapper core library (ipxwrapper.dll)"},
    {kIpxWrapperFolder, "mswsock.dll", "Installed IPXWrapper mswsock.dll"},
    {kIpxWrapperFolder, "dpwsockx.dll", "Installed IPXWrapper DirectPlay shim (dpwsockx.dll)"},
    {kCncDdrawFolder, "ddraw.dll", "Installed cnc-ddraw ddraw.dll (fixes black screen & Alt-Tab lag)"},
    {kCncDdrawFolder, "ddraw.ini", "Installed default cnc-ddraw config (ddraw.ini)"},
}};

// Fetches the files in order into `details`; false at the first failure,
// after its "Failed" line.
bool fetchAll(std::span<const FixFile> files, const GameExecutable& game, const std::string& base,
              std::vector<std::string>& details) {
    for (const FixFile& file : files) {
        std::string name(file.name);
        auto error = downloadWithBackup(downloadUrl(base, std::string(file.serverFolder) + name), game.fileInFolder(name));
        if (error) {
            details.push_back("Failed " + name + ": " + *error);
            return false;
        }
        details.emplace_back(file.installedLine);
    }
    return true;
}

class Recipe {
public:
    Recipe(const std::string& gameId, std::optional<GameExecutable> game, std::string base)
        : gameId_(gameId), game_(std::move(game)), base_(std::move(base)) {}

    FixResult battleRealms() {
        CommandOutcome dism = enableDirectPlay();
        if (!dism.ok) return finish(false, "DirectPlay enable requires Administrator privileges.", {dism.output});
        if (game_) {
            addFirewallAllow(game_->path, "Corvalink-BattleRealms");
            details_.push_back("Added Windows Firewall allow rule for " + game_->fileName);
        }
        details_.emplace_back("Enabled Windows Legacy Component: DirectPlay");
        return finish(true, "Battle Realms DirectPlay LAN support enabled!");
    }

    FixResult starCraft() {
        if (!fetchAll(kStarCraftFiles, *game_, base_, details_)) return finish(false, "Could not download cnc-ddraw files.");
        addFirewallAllow(game_->path, "Corvalink-StarCraft");
        details_.emplace_back("Added Windows Firewall allow rule for UDP 6112");
        return finish(true, "StarCraft: Brood War is optimized for Windows 10/11 LAN!");
    }

    FixResult redAlert2() {
        if (!fetchAll(kRedAlert2Files, *game_, base_, details_))
            return finish(false, "Could not download RA2 fix files. Check internet connection.");
        addFirewallAllow(game_->path, "Corvalink-RA2");
        details_.push_back("Added Windows Firewall allow rule for " + game_->fileName);
        return finish(true, "Red Alert 2 / Yuri's Revenge is now patched for Windows 10/11 LAN!");
    }

    FixResult warcraft3() {
        std::string version = detectExeVersion(game_->path);
        addFirewallAllow(game_->path, "Corvalink-WC3");
        addFirewallPort(6112, "Corvalink-WC3-6112");
        details_.emplace_back("Opened Windows Firewall for Warcraft III (TCP/UDP 6112)");
        if (!version.empty())
            details_.push_back("Detected Warcraft III version: " + version + " (make sure room friends match!)");
        return finish(true, "Warcraft III firewall & version check complete!");
    }

    FixResult counterStrike() {
        addFirewallAllow(game_->path, "Corvalink-CS");
        addFirewallPort(27015, "Corvalink-CS-27015");
        details_.emplace_back("Opened Windows Firewall for Counter-Strike (UDP/TCP 27015)");
        std::string mod = "cstrike";
        if (gameId_ == "cs13" && dirExists(game_->fileInFolder("cstrk13"))) mod = "cstrk13";
        // Replaced whole through a temporary file: the game never reads half
        // a file, and a failed write leaves the old one.
        std::string modFolder = game_->fileInFolder(mod);
        if (dirExists(modFolder)) {
            std::string cfg = fromPath(toPath(modFolder) / toPath(std::string(kCounterStrikeConfigName)));
            if (platform::replaceFileAtomically(cfg, kCounterStrikeConfig, 0644, nullptr))
                details_.push_back("Wrote optimal LAN netcode config to " + mod + "\\" +
                                   std::string(kCounterStrikeConfigName));
        }
        details_.push_back("Launch flags ready: -game " + mod + " -gl -noforcemaccel -noforcemparms");
        return finish(true, "Counter-Strike (" + mod + ") is optimized for Windows 10/11 LAN!");
    }

    FixResult anyGame() {
        if (game_) {
            addFirewallAllow(game_->path, "Corvalink-Game");
            details_.push_back("Added Windows Firewall allow rule for " + game_->fileName);
        }
        return finish(true, "Firewall rule applied for LAN play.");
    }

    FixResult finish(bool ok, std::string summary, std::vector<std::string> extra = {}) {
        for (auto& line : extra) details_.push_back(std::move(line));
        return {ok, gameId_, std::move(summary), std::move(details_)};
    }

private:
    const std::string& gameId_;
    std::optional<GameExecutable> game_;
    std::string base_;
    std::vector<std::string> details_;
};

// The summary that asks for an executable, for the recipes that need one.
std::optional<std::string> selectExeSummary(const std::string& gameId) {
    if (gameId == "sc") return "Select your StarCraft.exe first.";
    if (gameId == "ra2") return "Select your ra2.exe or ra2md.exe first.";
    if (gameId == "wc3") return "Select your war3.exe / Frozen Throne.exe first.";
    if (gameId == "cs13" || gameId == "cs15") return "Select your hl.exe or cstrike.exe first.";
    return std::nullopt;
}

}  // namespace

FixResult applyWin11GameFix(const std::string& gameId, const std::string& exePath, const std::string& dlBaseUrl) {
    auto game = gameExecutable(exePath);
    auto askForExe = selectExeSummary(gameId);
    if (askForExe && !game) return {false, gameId, *askForExe, {}};

    std::optional<GameFolderLock> lock;
    if (game) lock.emplace(game->folder);
    Recipe recipe(gameId, std::move(game), toolkitDownloadBase(dlBaseUrl));
    if (gameId == "br") return recipe.battleRealms();
    if (gameId == "sc") return recipe.starCraft();
    if (gameId == "ra2") return recipe.redAlert2();
    if (gameId == "wc3") return recipe.warcraft3();
    if (gameId == "cs13" || gameId == "cs15") return recipe.counterStrike();
    return recipe.anyGame();
}

}  // namespace corvalink
